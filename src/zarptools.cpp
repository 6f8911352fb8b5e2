// initzarptools: the version test, the module object and its namespace, bound
// row by row in the order the plugin's code expects to find them.
#include <Python.h>

#include <cstdio>

#include "fast/attr.hpp"
#include "fast/fast.hpp"
#include "host/host.hpp"
#include "model/model.hpp"
#include "requests/requests.hpp"
#include "runtime/constants.hpp"
#include "runtime/function.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"
#include "runtime/traceback.hpp"
#include "runtime/version_check.hpp"
#include "utilities/utilities.hpp"

#include "zarp_build.h"

extern "C" __attribute__((visibility("default"))) void initzarptools(void);

// What the object holds, readable without importing it (`strings zarptools.so | grep
// @(#)`, packaging/ident.py): version, architecture, commit, the two service URLs and
// the Python headers it was compiled against, as those headers state their version and
// unicode width. Read by nothing in the module; `used` keeps it in the object, and it is local
// data, so the exports stay initzarptools alone.
#define ZT_TEXT_OF(x) #x
#define ZT_NUMBER_TEXT(x) ZT_TEXT_OF(x)
__attribute__((used)) static const char zarptools_ident[] =
    "@(#)zarptools " ZARP_BUILD_VERSION " arch " ZARP_BUILD_ARCH " commit " ZARP_BUILD_COMMIT
    " main " ZARP_MAIN_URL " search " ZARP_SEARCH_URL " python-headers " PY_VERSION " ucs" ZT_NUMBER_TEXT(Py_UNICODE_SIZE)
    " " ZARP_BUILD_HEADERS;
#undef ZT_NUMBER_TEXT
#undef ZT_TEXT_OF

namespace zt {
namespace {

// Issues the RuntimeWarning for an interpreter of another version; -1 when the
// warning filters turned it into an exception.
int check_python_version() {
    char built[4];
    std::snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    if (python_versions_match(built, Py_GetVersion())) {
        return 0;
    }
    char message[200];
    python_version_warning(message, sizeof message, built, Py_GetVersion(), "src.zarptools");
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1);
}

bool bind_functions(std::initializer_list<const FunctionSpec*> specs) {
    for (const FunctionSpec* definition : specs) {
        Ref function = make_function(*definition, module_dict());
        Ref name = attr(function, K.__name__);
        if (!name || !bind(name.get(), function)) {
            return false;
        }
    }
    return true;
}

bool bind_class(PyObject* name, std::initializer_list<const FunctionSpec*> methods) {
    return bind(name, make_class(name, methods.begin(), static_cast<int>(methods.size()), module_dict()));
}

// The module body. On failure returns false with `line` set to the failing statement.
bool run_module_body(int& line) {
#define ZT_STATEMENT(statement) \
    if (!(statement)) {         \
        line = __LINE__;        \
        return false;           \
    }
    ZT_STATEMENT(bind(K.__builtins__, builtins_module()));
    ZT_STATEMENT(import_names(K.mod_Tools_Log, {K.Log}));
    ZT_STATEMENT(import_names(K.mod_Tools_Directories, {K.pathExists, K.resolveFilename, K.SCOPE_PLUGINS, K.SCOPE_CONFIG}));
    ZT_STATEMENT(import_names(K.mod_Components_config, {K.config}));
    ZT_STATEMENT(import_names(K.skin, {K.dom_skins, K.loadSingleSkinData, K.componentSizes}));
    ZT_STATEMENT(import_names(K.mod_twisted_internet, {K.reactor, K.threads}));
    ZT_STATEMENT(import_names(K.mod_twisted_web_client, {K.readBody}));
    ZT_STATEMENT(import_whole(K.sys));
    ZT_STATEMENT(import_whole(K.os));
    ZT_STATEMENT(import_whole(K.threading));
    ZT_STATEMENT(import_whole(K.json));
    ZT_STATEMENT(import_whole(K.urllib));
    ZT_STATEMENT(import_whole(K.uuid));
    ZT_STATEMENT(import_whole(K.hashlib));
    ZT_STATEMENT(import_whole(K.datetime));
    ZT_STATEMENT(import_whole(K.time));
    ZT_STATEMENT(import_whole(K.collections));
    ZT_STATEMENT(import_names(K.shutil, {K.rmtree}));
    ZT_STATEMENT(import_names(K.enigma, {K.eAudioManager}));
    ZT_STATEMENT(bind(K.ZARPTMPDIR, K.zarp_tmpdir));
    ZT_STATEMENT(bind(K.ZARPVOD_PATH, host::resolve_filename(K.SCOPE_PLUGINS, K.plugin_dir)));
    ZT_STATEMENT(bind(K.ZARPVOD_CONFIG, host::resolve_filename(K.SCOPE_CONFIG, K.settings_file)));
    ZT_STATEMENT(bind(K.ZARPMAINURL, K.main_url));
    ZT_STATEMENT(bind(K.ZARPSEARCHURL, K.search_url));
    ZT_STATEMENT(bind_functions({&cleanexit_spec, &GetTempDir_spec, &GetLanguage_spec, &get_random_uuid_spec,
                                 &pathRemove_spec, &utc2local_spec, &getZarpAnimation_spec}));
    ZT_STATEMENT(bind_class(K.RailTile, {&RailTile_init_spec, &RailTile_getPicPath_spec}));
    ZT_STATEMENT(bind_class(K.RailItem, {&RailItem_init_spec, &RailItem_lt_spec}));
    ZT_STATEMENT(bind_class(K.Rail, {&Rail_init_spec}));
    ZT_STATEMENT(bind_functions({&onRailDetails_spec, &getRailDetails_spec, &onPlaybackDetails_spec,
                                 &getPlaybackDetails_spec, &onGroupDetails_spec, &getGroupDetails_spec,
                                 &onSearchDetails_spec, &getSearchDetails_spec}));
    ZT_STATEMENT(bind(K.__test__, new_dict()));
#undef ZT_STATEMENT
    return true;
}

}  // namespace
}  // namespace zt

void initzarptools(void) {
    using namespace zt;
    if (check_python_version() < 0) {
        return;
    }
    if (init_constants() < 0 || init_function_type() < 0) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ImportError, "init src.zarptools");
        }
        return;
    }
    // Py_InitModule4 gives a borrowed reference (sys.modules holds the module);
    // initialisation holds its own until it ends.
    Ref module = borrow(Py_InitModule4("zarptools", nullptr, nullptr, nullptr, PYTHON_API_VERSION));
    if (!module) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ImportError, "init src.zarptools");
        }
        return;
    }
    set_namespace(PyModule_GetDict(module.get()), PyImport_AddModule("__builtin__"));
    int line = 0;
    if (!run_module_body(line)) {
        add_traceback("init src.zarptools", line);
        return;
    }
    // The fast paths remember the objects they stand in for, as just bound; an error of
    // theirs (memory ran out) fails the import as a failing statement does.
    if (!fast::init() || !pin_utc2local()) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ImportError, "init src.zarptools");
        }
        add_traceback("init src.zarptools", __LINE__);
        return;
    }
    pin_picture_digest();
    guard_GetTempDir();
    fast::mark_fresh_instances(global(K.RailTile), RailTile_init_spec);
}

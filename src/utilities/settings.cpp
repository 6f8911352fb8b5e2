// Settings, identity and paths: GetTempDir, GetLanguage, get_random_uuid,
// pathRemove, cleanexit.
#include "fast/format.hpp"
#include "fast/picture.hpp"
#include "fast/unicode.hpp"
#include "host/host.hpp"
#include "runtime/constants.hpp"
#include "runtime/except.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"
#include "runtime/traceback.hpp"
#include "utilities/utilities.hpp"

namespace zt {

namespace {

PyObject* cleanexit(PyObject* /*name*/) { Py_RETURN_NONE; }

// The image cache folder: "<config.vod.zarp.tmpdir>/<ZARPTMPDIR>".
// A guard depends on what this reads (config, ZARPTMPDIR): guard_GetTempDir names them.
PyObject* GetTempDir() {
    Ref tmpdir = host::setting_value({K.vod, K.zarp, K.tmpdir});
    if (!tmpdir) return fail();
    Ref folder_name = global(K.ZARPTMPDIR);
    if (!folder_name) return fail();
    Ref folder = fast::percent(K.fmt_dir_slash_name, tmpdir, folder_name);
    if (!folder) return fail();
    return folder.release();
}

PyObject* GetLanguage() {
    Ref language = host::setting_value({K.osd, K.language});
    if (!language) return fail();
    return language.release();
}

// The first group of a random UUID: 8 lowercase hexadecimal digits.
PyObject* get_random_uuid() {
    Ref id = call_method(global(K.uuid), K.uuid4);
    if (!id) return fail();
    Ref text = fast::str(unicode(id));
    if (!text) return fail();
    Ref first_group = slice(text, 0, 8);
    if (!first_group) return fail();
    return first_group.release();
}

// The guarded steps of pathRemove: False when nothing exists at `path`, else
// what the removal returned.
PyObject* remove_existing(PyObject* path) {
    int exists = truth(host::path_exists(path));
    if (exists < 0) return fail();
    if (!exists) Py_RETURN_FALSE;
    Ref os_path = attr(global(K.os), K.path);
    int is_dir = truth(call_method(os_path, K.isdir, path));
    if (is_dir < 0) return fail();
    if (is_dir) {
        Ref removed = call(global(K.rmtree), path);
        if (!removed) return fail();
        return removed.release();
    }
    Ref removed = call_method(global(K.os), K.remove, path);
    if (!removed) return fail();
    return removed.release();
}

PyObject* pathRemove(PyObject* path) {
    PyObject* result = remove_existing(path);
    if (result != nullptr) {
        return result;
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        return nullptr;
    }
    ExceptHandler handler("src.zarptools.pathRemove");
    if (!host::log_error(handler.value())) return fail();
    Py_RETURN_FALSE;
}

}  // namespace

void guard_GetTempDir() { fast::guard_cache_folder(K.GetTempDir, K.config, K.ZARPTMPDIR); }

// The spec takes the address of K.name, not its value, because it is set up at load time, before
// initzarptools runs init_constants.
const FunctionSpec cleanexit_spec = onearg_function("cleanexit", "cleanexit", cleanexit, &K.name, __LINE__);
const FunctionSpec GetTempDir_spec = noargs_function("GetTempDir", "GetTempDir", GetTempDir, __LINE__);
const FunctionSpec GetLanguage_spec = noargs_function("GetLanguage", "GetLanguage", GetLanguage, __LINE__);
const FunctionSpec get_random_uuid_spec =
    noargs_function("get_random_uuid", "get_random_uuid", get_random_uuid, __LINE__);
const FunctionSpec pathRemove_spec = onearg_function("pathRemove", "pathRemove", pathRemove, &K.path, __LINE__);

}  // namespace zt

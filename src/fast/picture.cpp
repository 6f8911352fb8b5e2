#include "fast/picture.hpp"

#include <cstring>

#include "fast/attr.hpp"
#include "fast/call_depth.hpp"
#include "fast/call_readings.hpp"
#include "fast/ledger.hpp"
#include "fast/md5.hpp"
#include "fast/pin.hpp"
#include "runtime/constants.hpp"
#include "runtime/namespace.hpp"

namespace zt {
namespace fast {

namespace {

Pin g_md5;
Pin g_GetTempDir;
Pin g_config;

bool same_bytes(PyObject* a, PyObject* b) {
    return a == b || (PyString_GET_SIZE(a) == PyString_GET_SIZE(b) &&
                      std::memcmp(PyString_AS_STRING(a), PyString_AS_STRING(b), PyString_GET_SIZE(a)) == 0);
}

// Replaces an owned slot of the readings; the old value is released last.
void keep(PyObject*& slot, PyObject* value) {
    PyObject* old = slot;
    Py_XINCREF(value);
    slot = value;
    Py_XDECREF(old);
}

bool folder_guards_hold() { return g_GetTempDir.holds() && g_config.holds(); }

}  // namespace

void pin_picture() {
    g_md5.take(K.hashlib, K.md5);
    g_GetTempDir.take(K.GetTempDir);
    g_config.take(K.config);
}

Ref url_digest(Obj url) {
    if (!on(Shortcut::url_digest) || !url || !PyString_CheckExact(url.get()) || !g_md5.holds()) {
        return Ref();
    }
    CallReadings& call = this_call();
    if (call.digest_url != nullptr && same_bytes(call.digest_url, url.get())) {
        return borrow(call.digest);
    }
    Ref digest = steal(PyString_FromStringAndSize(nullptr, md5::kHexLength));
    if (!digest) {
        PyErr_Clear();
        return digest;
    }
    md5::hex_digest(reinterpret_cast<const unsigned char*>(PyString_AS_STRING(url.get())),
                    static_cast<std::size_t>(PyString_GET_SIZE(url.get())), PyString_AS_STRING(digest.get()));
    if (in_call()) {
        keep(call.digest_url, url.get());
        keep(call.digest, digest.get());
    }
    return digest;
}

Ref picture_path(Obj self, Obj url, PyObject* kind, const FunctionSpec& own) {
    if (!self || !url) {
        return Ref();
    }
    detail::Lookup found = detail::look_up(self, K.getPicPath);
    PyObject* function = found.object.get();
    if (!on(Shortcut::shared_folder) || found.found != detail::Found::Method || definition_of(function) != &own ||
        !takes_exactly(function, 3)) {
        return call(detail::attr_found(found, self, K.getPicPath), url, kind);
    }
    PyObject* argv[3] = {self.get(), url.get(), kind};
    CallReadings& call = this_call();
    PyObject* const* outer = call.picture_step;
    call.picture_step = argv;
    // The bound method's call and its function's call.
    Ref path = steal(within_call_levels(2, [&] { return run_function(function, argv); }));
    this_call().picture_step = outer;
    return path;
}

Ref cache_folder(PyObject* const* argv) {
    CallReadings& call = this_call();
    const bool shared = call.picture_step == argv && in_call() && folder_guards_hold();
    if (shared && call.folder != nullptr && PyDict_GetItem(module_dict(), K.ZARPTMPDIR) == call.folder_name) {
        return borrow(call.folder);
    }
    // The reading itself; the run's marker is cleared first, so that nothing the
    // reading runs can take this run's place.
    if (shared) {
        call.picture_step = nullptr;
    }
    Ref folder = zt::call(global(K.GetTempDir));
    PyObject* folder_name = PyDict_GetItem(module_dict(), K.ZARPTMPDIR);
    if (shared && folder && folder_name != nullptr && folder_guards_hold()) {
        CallReadings& now = this_call();
        keep(now.folder_name, folder_name);
        keep(now.folder, folder.get());
    }
    return folder;
}

}  // namespace fast
}  // namespace zt

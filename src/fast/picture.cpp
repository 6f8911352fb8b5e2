#include "fast/picture.hpp"

#include <cstring>
#include <utility>

#include "fast/attr.hpp"
#include "fast/call_depth.hpp"
#include "fast/call_readings.hpp"
#include "fast/dict.hpp"
#include "fast/hooks.hpp"
#include "fast/ledger.hpp"
#include "fast/md5.hpp"
#include "fast/pin.hpp"
#include "runtime/constants.hpp"
#include "runtime/namespace.hpp"

namespace zt {
namespace fast {

namespace {

Pin g_md5;
// The cache folder's reading (guard_cache_folder): the function that reads it, the host
// object it reads, and the name of the namespace's text it is made from.
Pin g_folder_function;
Pin g_folder_settings;
PyObject* g_folder_function_name = nullptr;
PyObject* g_folder_made_from = nullptr;

// The MD5 constructor of the interpreter's own C module that hashlib takes it from
// (`_hashlib.openssl_md5` where the interpreter has OpenSSL, else `_md5.new`): `f` is
// one whose C function and object are those of that one. The private modules are taken
// as they stand; their patches are outside what plugin code may change.
[[gnu::cold]] bool is_own_md5(PyObject*, PyObject* f) {
    if (!PyCFunction_Check(f)) {
        return false;
    }
    struct Source {
        PyObject* module;
        PyObject* name;
    };
    for (Source source : {Source{K._hashlib, K.openssl_md5}, Source{K._md5, K.new_}, Source{K._md5, K.md5}}) {
        PyObject* module = str_keys_value(PyImport_GetModuleDict(), source.module);
        PyObject* own = module != nullptr && PyModule_CheckExact(module)
                            ? str_keys_value(PyModule_GetDict(module), source.name)
                            : nullptr;
        if (own != nullptr && PyCFunction_Check(own) && PyCFunction_GET_FUNCTION(own) == PyCFunction_GET_FUNCTION(f) &&
            PyCFunction_GET_SELF(own) == PyCFunction_GET_SELF(f) && PyCFunction_GET_FLAGS(own) == PyCFunction_GET_FLAGS(f)) {
            return true;
        }
    }
    return false;
}

bool same_bytes(PyObject* a, PyObject* b) {
    return a == b || (PyString_GET_SIZE(a) == PyString_GET_SIZE(b) &&
                      std::memcmp(PyString_AS_STRING(a), PyString_AS_STRING(b), PyString_GET_SIZE(a)) == 0);
}

// Run no code: the namespace holds str keys only while they hold (pin.hpp). Only for
// the function the guards were given (none before they are).
bool folder_guards_hold(PyObject* function) {
    return function == g_folder_function_name && g_folder_function.holds() && g_folder_settings.holds();
}

// The namespace's text the folder is made from (ZARPTMPDIR), owned (the look-up of a
// namespace of str keys runs no code; the folder guards hold only for such a one). Empty
// when it is unbound.
Ref folder_name_now() { return borrow(PyDict_GetItem(module_dict(), g_folder_made_from)); }

}  // namespace

[[gnu::cold]] void pin_url_digest(PyObject* module, PyObject* member) {
    // Anything else (a Python wrapper, another digest's constructor) is called as it is.
    g_md5.take(module, member, is_own_md5);
}

[[gnu::cold]] void guard_cache_folder(PyObject* function, PyObject* settings, PyObject* made_from) {
    g_folder_function_name = function;
    g_folder_made_from = made_from;
    g_folder_function.take(function, nullptr, module_function);
    g_folder_settings.take(settings, nullptr, host_object);
}

Maybe url_digest(Obj url) {
    if (!on(Shortcut::url_digest) || !url || !PyString_CheckExact(url.get()) || !g_md5.holds()) {
        return Maybe::declined();
    }
    CallReadings* call = this_call();
    if (call != nullptr && call->digest.url && same_bytes(call->digest.url.get(), url.get())) {
        return borrow(call->digest.digest.get());
    }
    Ref digest = steal(PyString_FromStringAndSize(nullptr, md5::kHexLength));
    if (!digest) {
        return digest;  // memory ran out: the error, which trying the hash object instead would hide
    }
    md5::hex_digest(reinterpret_cast<const unsigned char*>(PyString_AS_STRING(url.get())),
                    static_cast<std::size_t>(PyString_GET_SIZE(url.get())), PyString_AS_STRING(digest.get()));
    if (call != nullptr) {
        replace(call->digest, DigestReading{borrow(url.get()), borrow(digest.get())});
    }
    return digest;
}

Ref cache_folder(Folder folder, PyObject* function) {
    // Under a trace or profile hook every run reads the settings, for the hook to see.
    CallReadings* call =
        folder == Folder::Shared && !hooks_set() && folder_guards_hold(function) ? this_call() : nullptr;
    if (call != nullptr && call->folder.folder) {
        Ref name = folder_name_now();
        if (name.get() == call->folder.folder_name.get()) {
            return borrow(call->folder.folder.get());
        }
    }
    // The reading is kept only while the names it went through are still the own
    // ones, with the ZARPTMPDIR that stood before it and after it (the same object:
    // the folder was made from it), both put in place at once.
    Ref name = call != nullptr ? folder_name_now() : Ref();
    Ref read = zt::call(global(function));
    if (call == nullptr || !read || !name || !folder_guards_hold(function) || folder_name_now().get() != name.get()) {
        return read;
    }
    replace(call->folder, FolderReading{borrow(read.get()), std::move(name)});
    return read;
}

Folder folder_of_run(PyObject* self) {
    CallReadings* call = this_call();
    if (call == nullptr || self == nullptr || call->picture_step_of != self) {
        return Folder::Own;
    }
    call->picture_step_of = nullptr;
    return Folder::Shared;
}

PictureStep::PictureStep(Obj self, PyObject* name, const FunctionSpec& own, Steps steps)
    : own_(own), steps_(steps), self_(self.get()) {
    if (!self) {
        return;
    }
    if (!on(Shortcut::picture_step)) {
        method_ = zt::attr(self, name);
    } else {
        AttrLookup found = look_up_attr(self, name);
        if (found.found == AttrFound::Method && definition_of(found.object.get()) == &own &&
            takes_exactly(found.object.get(), 3)) {
            own_run_ = true;
            return;
        }
        method_ = attr_found(found, self, name);
    }
    PyObject* m = method_.get();
    own_bound_ = m != nullptr && PyMethod_Check(m) && PyMethod_GET_SELF(m) == self.get() &&
                 definition_of(PyMethod_GET_FUNCTION(m)) == &own;
}

Ref PictureStep::operator()(Obj url, PyObject* typ) {
    if (!*this || !url) {
        return Ref();
    }
    if (!own_run_) {
        // The tile's own getPicPath called through its bound method shares the folder as
        // the run without it does; the mark lasts until that run starts (folder_of_run),
        // and goes at the latest when the call returns (a recursion error before it).
        CallReadings* call = own_bound_ ? this_call() : nullptr;
        if (call == nullptr) {
            return zt::call(method_, url, typ);
        }
        call->picture_step_of = self_;
        Ref path = zt::call(method_, url, typ);
        call->picture_step_of = nullptr;
        return path;
    }
    // The bound method's call and its function's call, as the long way counts them.
    return steal(within_call_levels(2, [&] {
        return run_as(own_, [&] { return steps_(url.get(), typ, Folder::Shared); });
    }));
}

}  // namespace fast
}  // namespace zt

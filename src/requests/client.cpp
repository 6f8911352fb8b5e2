#include "requests/client.hpp"

#include "fast/attr.hpp"
#include "fast/dict.hpp"
#include "runtime/constants.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"

namespace zt {
namespace client {

Ref token_entry(Obj Czarp, PyObject* key) { return fast::item(attr(Czarp, K.token), key); }

// The methods of the client and the deferred result are called as fast/attr.hpp's
// MethodCall does: read where the source reads them, called without a bound method.

Ref do_get(Obj Czarp, Obj url) {
    fast::MethodCall get(Czarp, K.doGet);
    if (!get) return Ref();
    return get.call_kw({{K.url, url}});
}

Ref do_get(Obj Czarp, Obj url, Obj headers) {
    fast::MethodCall get(Czarp, K.doGet);
    if (!get) return Ref();
    return get.call_kw({{K.url, url}, {K.headers, headers}});
}

bool add_callbacks(Obj deferred, PyObject* handler_name, Obj Czarp, std::initializer_list<Obj> callback_args) {
    // Read in the order of the call's source: the method, the handler, the errback.
    fast::MethodCall add(deferred, K.addCallbacks);
    if (!add) return false;
    Ref handler = global(handler_name);
    if (!handler) return false;
    Ref errback = attr(Czarp, K.onHttpError);
    if (!errback) return false;
    // A list of exactly these items, as the source's list display makes it.
    if (!detail::all_set(callback_args)) return false;
    Ref args = steal(PyList_New(static_cast<Py_ssize_t>(callback_args.size())));
    if (!args) return false;
    Py_ssize_t i = 0;
    for (Obj arg : callback_args) {
        Py_INCREF(arg.get());
        PyList_SET_ITEM(args.get(), i++, arg.get());
    }
    return bool(add.call_kw({{K.callbackArgs, args}}, handler, errback));
}

Ref read_body(Obj response) {
    Ref read = global(K.readBody);
    if (!read) return read;
    return fast::call(read, response);
}

}  // namespace client
}  // namespace zt

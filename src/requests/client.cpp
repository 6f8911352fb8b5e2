/*
 * Holds the steps the request functions and response handlers share: reading the token, quoting
 * text, sending the GET and attaching callbacks. A request runs them in that order and ends with
 * add_callbacks. Failures come back as an empty Ref or false, and the caller adds its own line.
 */
#include "requests/client.hpp"

#include "fast/dict.hpp"
#include "runtime/constants.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"

namespace zt {
namespace client {

Ref token_entry(Obj Czarp, PyObject* key) { return fast::item(attr(Czarp, K.token), key); }

bool token_locale(Obj Czarp, Ref* country, Ref* languageCode) {
    *country = token_entry(Czarp, K.country);
    // Stops here so that the second look-up does not run with an exception already pending.
    if (!*country) return false;
    *languageCode = token_entry(Czarp, K.contentCountry);
    return bool(*languageCode);
}

Ref quote_plus(Obj text) { return call(attr(global(K.urllib), K.quote_plus), text); }

Ref do_get(Obj Czarp, Obj url) {
    // doGet is called by keyword alone, so its parameter names `url` and `headers` are part of the
    // contract with the client object.
    Ref get = attr(Czarp, K.doGet);
    return call_kw(get, tuple(), keywords({{K.url, url}}));
}

Ref do_get(Obj Czarp, Obj url, Obj headers) {
    Ref get = attr(Czarp, K.doGet);
    return call_kw(get, tuple(), keywords({{K.url, url}, {K.headers, headers}}));
}

bool add_callbacks(Obj deferred, PyObject* handler_name, Obj Czarp, std::initializer_list<Obj> callback_args) {
    // Read in the order of the call's source: the method, the handler, the errback.
    Ref add = attr(deferred, K.addCallbacks);
    if (!add) return false;
    Ref handler = global(handler_name);
    if (!handler) return false;
    Ref errback = attr(Czarp, K.onHttpError);
    if (!errback) return false;
    // These values follow the response when the handler is called, so their order must match its
    // remaining parameters.
    Ref args = sequence_of(true, callback_args);
    return bool(call_kw(add, tuple(handler, errback), keywords({{K.callbackArgs, args}})));
}

Ref read_body(Obj response) { return call(global(K.readBody), response); }

}  // namespace client
}  // namespace zt

// The plugin's client object and the deferred results it hands back.
#pragma once

#include <Python.h>

#include <initializer_list>

#include "runtime/ref.hpp"

namespace zt {
namespace client {

// `Czarp.token[key]`, the token mapping read afresh.
Ref token_entry(Obj Czarp, PyObject* key);

// The head of the catalogue and search requests: `Czarp.token["country"]`, then
// `Czarp.token["contentCountry"]`; false with the exception of the first that fails.
bool token_locale(Obj Czarp, Ref* country, Ref* languageCode);

// `urllib.quote_plus(text)`, both names read afresh.
Ref quote_plus(Obj text);

// `Czarp.doGet(url=url)` and `Czarp.doGet(url=url, headers=headers)`: the
// deferred result of the GET.
Ref do_get(Obj Czarp, Obj url);
Ref do_get(Obj Czarp, Obj url, Obj headers);

// `deferred.addCallbacks(<handler>, Czarp.onHttpError, callbackArgs=[...])`,
// the handler read from the namespace by name; the result is dropped.
bool add_callbacks(Obj deferred, PyObject* handler_name, Obj Czarp, std::initializer_list<Obj> callback_args);

// `readBody(response)`: a deferred result that fires with the body.
Ref read_body(Obj response);

}  // namespace client
}  // namespace zt

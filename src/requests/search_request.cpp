// The search request, getSearchDetails, below ZARPSEARCHURL.
#include "fast/format.hpp"
#include "requests/client.hpp"
#include "requests/requests.hpp"
#include "runtime/constants.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"
#include "runtime/traceback.hpp"

namespace zt {

namespace {

PyObject* getSearchDetails(PyObject* const* argv) {
    Obj Czarp = argv[0], callback = argv[1], string = argv[2];
    PyObject* apiver = K.v1;
    PyObject* apipath = K.search;
    Ref country, languageCode;
    if (!client::token_locale(Czarp, &country, &languageCode)) return fail();
    Ref base_url = global(K.ZARPSEARCHURL);
    if (!base_url) return fail();
    Ref quoted_term = client::quote_plus(string);
    if (!quoted_term) return fail();
    Ref requestUrl =
        fast::percent(K.fmt_search_url, base_url, apiver, apipath, country, languageCode, K.Term, quoted_term);
    if (!requestUrl) return fail();
    Ref deferred = client::do_get(Czarp, requestUrl);
    if (!deferred) return fail();
    if (!client::add_callbacks(deferred, K.onSearchDetails, Czarp, {callback})) return fail();
    Py_RETURN_NONE;
}

}  // namespace

const FunctionSpec getSearchDetails_spec = args_function("getSearchDetails", "getSearchDetails", getSearchDetails,
                                                         __LINE__, &K.Czarp, &K.callback, &K.string);
}  // namespace zt

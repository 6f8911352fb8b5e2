// The catalogue requests: getRailDetails (one rail's content) and
// getGroupDetails (the rails of a group), both below ZARPMAINURL.
#include "fast/format.hpp"
#include "requests/client.hpp"
#include "requests/requests.hpp"
#include "runtime/constants.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"
#include "runtime/traceback.hpp"

namespace zt {

namespace {

PyObject* getRailDetails(PyObject* const* argv) {
    Obj Czarp = argv[0], id = argv[1], params = argv[2], index = argv[3], callback = argv[4];
    Ref country, languageCode;
    if (!client::token_locale(Czarp, &country, &languageCode)) return fail();
    PyObject* apiver = K.v2;
    PyObject* apipath = K.misl;
    PyObject* idtyp = K.id;
    Ref base_url = global(K.ZARPMAINURL);
    if (!base_url) return fail();
    Ref quoted_params = client::quote_plus(params);
    if (!quoted_params) return fail();
    Ref requestUrl = fast::percent(K.fmt_rail_url, base_url, apipath, apiver, idtyp, id, country, languageCode,
                                 quoted_params);
    if (!requestUrl) return fail();
    Ref deferred = client::do_get(Czarp, requestUrl);
    if (!deferred) return fail();
    if (!client::add_callbacks(deferred, K.onRailDetails, Czarp, {index, callback})) return fail();
    Py_RETURN_NONE;
}

PyObject* getGroupDetails(PyObject* const* argv) {
    Obj Czarp = argv[0], rail = argv[1], callback = argv[2];
    PyObject* apiver = K.v2;
    PyObject* apipath = K.misl;
    PyObject* idtyp = K.GroupId;
    Ref country, languageCode;
    if (!client::token_locale(Czarp, &country, &languageCode)) return fail();
    Ref base_url = global(K.ZARPMAINURL);
    if (!base_url) return fail();
    Ref rail_id = attr(rail, K.id);
    if (!rail_id) return fail();
    // The function is read before the rail's parameters, as `quote_plus(rail.params)` reads them.
    Ref quote_plus = attr(global(K.urllib), K.quote_plus);
    if (!quote_plus) return fail();
    Ref quoted_params = call(quote_plus, attr(rail, K.params));
    if (!quoted_params) return fail();
    Ref requestUrl = fast::percent(K.fmt_rails_url, base_url, apipath, apiver, idtyp, rail_id, country, languageCode,
                                 quoted_params);
    if (!requestUrl) return fail();
    Ref deferred = client::do_get(Czarp, requestUrl);
    if (!deferred) return fail();
    if (!client::add_callbacks(deferred, K.onGroupDetails, Czarp, {callback})) return fail();
    Py_RETURN_NONE;
}

}  // namespace

// The names stand in the order in which the body reads argv. They are addresses of slots in K, so
// the definition can be set up before init_constants() has filled them. No name is wrapped in
// optional(), which makes all five required.
const FunctionSpec getRailDetails_spec = args_function("getRailDetails", "getRailDetails", getRailDetails, __LINE__,
                                                       &K.Czarp, &K.id, &K.params, &K.index, &K.callback);
const FunctionSpec getGroupDetails_spec =
    args_function("getGroupDetails", "getGroupDetails", getGroupDetails, __LINE__, &K.Czarp, &K.rail, &K.callback);
}  // namespace zt

// The response handlers: onRailDetails, onGroupDetails, onSearchDetails and
// onPlaybackDetails. Only status 200 is success; the body is handed on unread.
#include "host/host.hpp"
#include "requests/client.hpp"
#include "requests/requests.hpp"
#include "runtime/constants.hpp"
#include "runtime/ops.hpp"
#include "runtime/traceback.hpp"

namespace zt {

namespace {

// `response.code != 200`: 1 for a failed answer, 0 for success, -1 on error.
int status_failed(Obj response) {
    Ref code = attr(response, K.code);
    if (!code) return -1;
    Ref ok = integer(200);
    return truth(compare(code, ok, Py_NE));
}

// The rail, rails and search handlers. A failed status logs a single space and
// calls the callback with no arguments; on 200 the callback later gets the body,
// followed by `index` for the rail handler (`index` is null for the others).
PyObject* hand_on_body(Obj response, Obj callback, PyObject* index) {
    int failed = status_failed(response);
    if (failed < 0) return fail();
    if (failed) {
        if (!host::log_error(K.blank)) return fail();
        if (!call(callback)) return fail();
        Py_RETURN_NONE;
    }
    Ref reading = client::read_body(response);
    if (!reading) return fail();
    Ref added = index != nullptr ? call_method(reading, K.addCallback, callback, index)
                                 : call_method(reading, K.addCallback, callback);
    if (!added) return fail();
    Py_RETURN_NONE;
}

PyObject* onRailDetails(PyObject* const* argv) { return hand_on_body(argv[0], argv[2], argv[1]); }

PyObject* onGroupDetails(PyObject* const* argv) { return hand_on_body(argv[0], argv[1], nullptr); }

PyObject* onSearchDetails(PyObject* const* argv) { return hand_on_body(argv[0], argv[1], nullptr); }

// A failed playback answer is not logged: the callback gets `error=response.code`.
PyObject* onPlaybackDetails(PyObject* const* argv) {
    Obj response = argv[0], item = argv[1], callback = argv[2];
    int failed = status_failed(response);
    if (failed < 0) return fail();
    if (failed) {
        Ref code = attr(response, K.code);
        if (!code) return fail();
        if (!call_kw(callback, tuple(), keywords({{K.error, code}}))) return fail();
        Py_RETURN_NONE;
    }
    Ref reading = client::read_body(response);
    if (!reading) return fail();
    if (!call_method(reading, K.addCallback, callback, item)) return fail();
    Py_RETURN_NONE;
}

}  // namespace

const FunctionSpec onRailDetails_spec =
    args_function("onRailDetails", "onRailDetails", onRailDetails, __LINE__, &K.response, &K.index, &K.callback);
const FunctionSpec onPlaybackDetails_spec = args_function("onPlaybackDetails", "onPlaybackDetails", onPlaybackDetails,
                                                          __LINE__, &K.response, &K.item, &K.callback);
const FunctionSpec onGroupDetails_spec =
    args_function("onGroupDetails", "onGroupDetails", onGroupDetails, __LINE__, &K.response, &K.callback);
const FunctionSpec onSearchDetails_spec =
    args_function("onSearchDetails", "onSearchDetails", onSearchDetails, __LINE__, &K.response, &K.callback);
}  // namespace zt

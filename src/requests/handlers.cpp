// Not built yet: raises NotImplementedError.
#include "requests/requests.hpp"
#include "runtime/constants.hpp"
#include "runtime/traceback.hpp"

namespace zt {

namespace {
PyObject* not_built(const char* what) {
    PyErr_Format(PyExc_NotImplementedError, "%s is not built yet", what);
    return nullptr;
}
PyObject* onRailDetails(PyObject* const*) { return not_built("onRailDetails"); }
PyObject* onPlaybackDetails(PyObject* const*) { return not_built("onPlaybackDetails"); }
PyObject* onGroupDetails(PyObject* const*) { return not_built("onGroupDetails"); }
PyObject* onSearchDetails(PyObject* const*) { return not_built("onSearchDetails"); }
}  // namespace

const FunctionSpec onRailDetails_spec =
    args_function("onRailDetails", "onRailDetails", onRailDetails, __LINE__, 0, &K.response, &K.index, &K.callback);
const FunctionSpec onPlaybackDetails_spec = args_function("onPlaybackDetails", "onPlaybackDetails", onPlaybackDetails,
                                                          __LINE__, 0, &K.response, &K.item, &K.callback);
const FunctionSpec onGroupDetails_spec =
    args_function("onGroupDetails", "onGroupDetails", onGroupDetails, __LINE__, 0, &K.response, &K.callback);
const FunctionSpec onSearchDetails_spec =
    args_function("onSearchDetails", "onSearchDetails", onSearchDetails, __LINE__, 0, &K.response, &K.callback);
}  // namespace zt

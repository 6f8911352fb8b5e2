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
PyObject* getRailDetails(PyObject* const*) { return not_built("getRailDetails"); }
PyObject* getGroupDetails(PyObject* const*) { return not_built("getGroupDetails"); }
}  // namespace

const FunctionSpec getRailDetails_spec = args_function("getRailDetails", "getRailDetails", getRailDetails, __LINE__, 0,
                                                       &K.Czarp, &K.id, &K.params, &K.index, &K.callback);
const FunctionSpec getGroupDetails_spec =
    args_function("getGroupDetails", "getGroupDetails", getGroupDetails, __LINE__, 0, &K.Czarp, &K.rail, &K.callback);
}  // namespace zt

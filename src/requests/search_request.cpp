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
PyObject* getSearchDetails(PyObject* const*) { return not_built("getSearchDetails"); }
}  // namespace

const FunctionSpec getSearchDetails_spec = args_function("getSearchDetails", "getSearchDetails", getSearchDetails,
                                                         __LINE__, 0, &K.Czarp, &K.callback, &K.string);
}  // namespace zt

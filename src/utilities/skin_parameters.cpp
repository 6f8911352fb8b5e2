// Not built yet: raises NotImplementedError.
#include "utilities/utilities.hpp"
#include "runtime/constants.hpp"
#include "runtime/traceback.hpp"

namespace zt {

namespace {
PyObject* not_built(const char* what) {
    PyErr_Format(PyExc_NotImplementedError, "%s is not built yet", what);
    return nullptr;
}
PyObject* getZarpAnimation() { return not_built("getZarpAnimation"); }
}  // namespace

const FunctionSpec getZarpAnimation_spec = noargs_function("getZarpAnimation", "getZarpAnimation", getZarpAnimation, __LINE__);
}  // namespace zt

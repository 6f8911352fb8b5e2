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
PyObject* utc2local(PyObject*) { return not_built("utc2local"); }
}  // namespace

const FunctionSpec utc2local_spec = onearg_function("utc2local", "utc2local", utc2local, &K.date_string, __LINE__);
}  // namespace zt

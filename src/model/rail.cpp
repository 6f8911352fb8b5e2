// Not built yet: raises NotImplementedError.
#include "model/model.hpp"
#include "runtime/constants.hpp"
#include "runtime/traceback.hpp"

namespace zt {

namespace {
PyObject* not_built(const char* what) {
    PyErr_Format(PyExc_NotImplementedError, "%s is not built yet", what);
    return nullptr;
}
PyObject* RailItem_init(PyObject* const*) { return not_built("RailItem.__init__"); }
PyObject* RailItem_lt(PyObject* const*) { return not_built("RailItem.__lt__"); }
PyObject* Rail_init(PyObject* const*) { return not_built("Rail.__init__"); }
}  // namespace

const FunctionSpec RailItem_init_spec =
    args_function("__init__", "RailItem.__init__", RailItem_init, __LINE__, 0, &K.self, &K.json, &K.index);
const FunctionSpec RailItem_lt_spec = args_function("__lt__", "RailItem.__lt__", RailItem_lt, __LINE__, 0, &K.self, &K.other);
const FunctionSpec Rail_init_spec = args_function("__init__", "Rail.__init__", Rail_init, __LINE__, 0, &K.self, &K.json);
}  // namespace zt

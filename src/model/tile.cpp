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
PyObject* RailTile_init(PyObject* const*) { return not_built("RailTile.__init__"); }
PyObject* RailTile_getPicPath(PyObject* const*) { return not_built("RailTile.getPicPath"); }
}  // namespace

const FunctionSpec RailTile_init_spec = args_function("__init__", "RailTile.__init__", RailTile_init, __LINE__, 0, &K.self, &K.json);
const FunctionSpec RailTile_getPicPath_spec =
    args_function("getPicPath", "RailTile.getPicPath", RailTile_getPicPath, __LINE__, 0, &K.self, &K.url, &K.typ);
}  // namespace zt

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
PyObject* getPlaybackDetails(PyObject* const*) { return not_built("getPlaybackDetails"); }
}  // namespace

const FunctionSpec getPlaybackDetails_spec = args_function("getPlaybackDetails", "getPlaybackDetails", getPlaybackDetails,
                                                           __LINE__, 1, &K.Czarp, &K.item, &K.callback, &K.pin);
}  // namespace zt

/*
 * Looks each host name up in the module namespace, then calls, indexes or walks what it finds;
 * outside resolve_filename, an empty look-up result goes unchecked to the next helper.
 */
#include "host/host.hpp"

#include "fast/attr.hpp"
#include "fast/dict.hpp"
#include "runtime/constants.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ops.hpp"

namespace zt {
namespace host {

// The sections answer through their `__getattr__` (fast/attr.hpp).
Ref setting_value(std::initializer_list<PyObject*> path) {
    Ref node = global(K.config);
    // With an empty path, getValue is called on config itself.
    for (PyObject* name : path) {
        node = fast::attr(node, name);
    }
    return call_method(node, K.getValue);
}

bool log_error(Obj what) { return bool(call_method(global(K.Log), K.e, what)); }

Ref path_exists(Obj path) { return call(global(K.pathExists), path); }

Ref resolve_filename(PyObject* scope_name, PyObject* base) {
    Ref resolve = global(K.resolveFilename);
    // Returns before the scope is looked up, so a missing function is reported ahead of a missing
    // scope.
    if (!resolve) {
        return resolve;
    }
    return call(resolve, global(scope_name), base);
}

bool load_skin_data(Obj skin, Obj path) { return bool(call(global(K.loadSingleSkinData), Py_None, skin, path)); }

Ref component_size(PyObject* name) { return fast::item(global(K.componentSizes), name); }

}  // namespace host
}  // namespace zt

// Calls into the Enigma2 host: settings, logging, directories, skin.
// Each reads the host's names from the module namespace at the moment of use.
#pragma once

#include <Python.h>

#include <initializer_list>

#include "runtime/ref.hpp"

namespace zt {
namespace host {

// `config.<a>.<b>...getValue()`, the path given as attribute names.
Ref setting_value(std::initializer_list<PyObject*> path);

// `Log.e(what)`; false when it raised.
bool log_error(Obj what);

// `pathExists(path)`.
Ref path_exists(Obj path);

// `resolveFilename(<scope>, base)`, the scope read from the namespace by name.
Ref resolve_filename(PyObject* scope_name, PyObject* base);

// `loadSingleSkinData(None, skin, path)`; false when it raised.
bool load_skin_data(Obj skin, Obj path);

// `componentSizes[name]`.
Ref component_size(PyObject* name);

}  // namespace host
}  // namespace zt

// The module namespace: name look-ups at the moment of use, imports, bindings.
#pragma once

#include <Python.h>

#include <initializer_list>

#include "runtime/ref.hpp"

namespace zt {

// The module's dict and the interpreter's builtin module (borrowed for the
// process's lifetime: the module is never unloaded).
PyObject* module_dict();
PyObject* builtins_module();
void set_namespace(PyObject* dict, PyObject* builtins);

// Reads `name` from the namespace, then from the builtin module, else NameError.
Ref global(PyObject* name);

// Binds `name` in the namespace. False on failure (or an empty value).
bool bind(PyObject* name, Obj value);

// `__import__(module, namespace, {}, fromlist, -1)` through the builtins' `__import__`.
Ref import_module(PyObject* module, Obj fromlist);

// `from module import a, b, ...`: one import, then each name read from the result
// and bound before the next is read. False on failure.
bool import_names(PyObject* module, std::initializer_list<PyObject*> names);

// `import module`: imports and binds it under its own name. False on failure.
bool import_whole(PyObject* module);

}  // namespace zt

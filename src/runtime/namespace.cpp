#include "runtime/namespace.hpp"

#include "runtime/constants.hpp"
#include "runtime/ops.hpp"

namespace zt {

namespace {
// Each holds a reference that a Ref handed over: a static Ref would be released by a
// destructor at exit, after the interpreter has gone.
PyObject* g_dict = nullptr;
PyObject* g_builtins = nullptr;
}  // namespace

PyObject* module_dict() { return g_dict; }
PyObject* builtins_module() { return g_builtins; }

void set_namespace(PyObject* dict, PyObject* builtins) {
    // The old ones go once the new ones are in place, the dict first.
    Ref old_builtins = steal(g_builtins);
    Ref old_dict = steal(g_dict);
    g_dict = borrow(dict).release();
    g_builtins = borrow(builtins).release();
}

Ref global(PyObject* name) {
    PyObject* value = PyDict_GetItem(g_dict, name);
    if (value != nullptr) {
        return borrow(value);
    }
    Ref builtin = steal(PyObject_GetAttr(g_builtins, name));
    // Errors other than AttributeError pass through unchanged.
    if (!builtin && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", PyString_AS_STRING(name));
    }
    return builtin;
}

bool bind(PyObject* name, Obj value) { return value && PyDict_SetItem(g_dict, name, value) == 0; }

Ref import_module(PyObject* module, Obj fromlist) {
    Ref importer = attr(g_builtins, K.__import__);
    Ref locals = new_dict();
    Ref level = integer(-1);
    // A failed step above leaves an empty Ref, which makes call return empty with that exception
    // still pending.
    return call(importer, module, g_dict, locals, fromlist, level);
}

bool import_names(PyObject* module, std::initializer_list<PyObject*> names) {
    Ref fromlist = new_list();
    for (PyObject* name : names) {
        if (!append(fromlist, name)) {
            return false;
        }
    }
    Ref imported = import_module(module, fromlist);
    if (!imported) {
        return false;
    }
    for (PyObject* name : names) {
        Ref value = attr(imported, name);
        if (!value) {
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Format(PyExc_ImportError, "cannot import name %.230s", PyString_AS_STRING(name));
            }
            return false;
        }
        if (!bind(name, value)) {
            return false;
        }
    }
    return true;
}

bool import_whole(PyObject* module) {
    return bind(module, import_module(module, new_list()));
}

}  // namespace zt

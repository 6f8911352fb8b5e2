/*
 * Runs plain Python functions straight from C arrays by handing their code, globals, defaults and
 * closure to the evaluator; call_array takes that route or, for other callables, packs the
 * arguments into a tuple first.
 */
#include "fast/call.hpp"

#include "runtime/call_depth.hpp"

namespace zt {
namespace fast {
namespace detail {

PyObject* call_python(int levels, PyObject* f, PyObject** args, int nargs, PyObject** kws, int nkws) {
    return within_call_levels(levels, [&]() -> PyObject* {
        PyObject* defaults = PyFunction_GET_DEFAULTS(f);
        PyObject** d = nullptr;
        int nd = 0;
        // Without a defaults tuple, d stays null and nd 0; with defaults (1, 2), nd is 2 and they
        // serve the last two positional parameters.
        if (defaults != nullptr && PyTuple_Check(defaults)) {
            d = &PyTuple_GET_ITEM(defaults, 0);
            nd = static_cast<int>(PyTuple_GET_SIZE(defaults));
        }
        PyObject* result =
            PyEval_EvalCodeEx(reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(f)), PyFunction_GET_GLOBALS(f),
                              nullptr, args, nargs, kws, nkws, d, nd, PyFunction_GET_CLOSURE(f));
        if (result == nullptr && !PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
        }
        return result;
    });
}

Ref tuple_of(PyObject* const* items, int n) {
    Ref t = steal(PyTuple_New(n));
    if (!t) {
        return t;
    }
    for (int i = 0; i < n; ++i) {
        // PyTuple_SET_ITEM takes over a reference, so each item gains one first and the caller
        // keeps its own.
        Py_INCREF(items[i]);
        PyTuple_SET_ITEM(t.get(), i, items[i]);
    }
    return t;
}

Ref call_array(PyObject* f, PyObject** args, int nargs) {
    if (PyFunction_Check(f)) {
        return steal(call_python(1, f, args, nargs, nullptr, 0));
    }
    Ref t = tuple_of(args, nargs);
    if (!t) {
        return t;
    }
    // PyObject_Call enters its own recursion level, so none is added here.
    return steal(PyObject_Call(f, t.get(), nullptr));
}

}  // namespace detail
}  // namespace fast
}  // namespace zt

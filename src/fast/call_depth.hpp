// The recursion-depth checks of calls that a shortcut leaves out.
//
// Each PyObject_Call of the interpreter counts one level of recursion depth and
// raises "maximum recursion depth exceeded while calling a Python object" past the
// limit. A shortcut that calls an implementation directly, where the long way went
// through `levels` nested PyObject_Call steps (a bound method's call, then its
// function's), enters as many levels itself: the recursion error is raised at the
// same depth as on the long way, and deep recursion never outruns the C stack.
#pragma once

#include <Python.h>

namespace zt {

// Runs `step()` (a callable returning a new reference or null) inside `levels`
// nested recursion checks; null with the recursion error when one of them fails.
template <class F>
PyObject* within_call_levels(int levels, F&& step) {
    int entered = 0;
    while (entered < levels && Py_EnterRecursiveCall(" while calling a Python object") == 0) {
        ++entered;  // a failed check has already undone its own level
    }
    PyObject* result = entered == levels ? step() : nullptr;
    while (entered-- > 0) {
        Py_LeaveRecursiveCall();
    }
    return result;
}

}  // namespace zt

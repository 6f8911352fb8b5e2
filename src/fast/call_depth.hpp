// The recursion-depth checks of calls that a shortcut leaves out: where the long way
// went through `levels` nested PyObject_Call steps (a bound method's, then its
// function's), each counting one level, the shortcut enters as many itself, so the
// recursion error comes at the same depth and deep recursion never outruns the C stack.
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

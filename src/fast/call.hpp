// Calls of plain Python functions with their arguments in arrays.
//
// The interpreter's call of a Python function (PyObject_Call, then the function
// type's own call) takes the positional arguments out of their tuple and copies the
// keyword dict into an array of names and values, and hands both to
// PyEval_EvalCodeEx with the function's globals, defaults and closure. For an object
// of exactly the function type the call here hands over arrays of its own, without
// the tuple and the dict, inside the recursion checks of the PyObject_Call steps it
// replaces and with PyObject_Call's check of a null result without an exception.
// The keywords are passed in the order given; each name is an exact str.
//
// Soundness, by kind of fault:
// - borrowed across code: the defaults, globals and closure are read from the function
//   (owned by the caller) only to set up the frame, before any code runs.
// - paired kept values, skipped reads, pins: none.
#pragma once

#include <Python.h>

#include "runtime/ref.hpp"

namespace zt {
namespace fast {
namespace detail {

// `f(*args, **dict(kws))` for `f` of exactly the function type; `kws` holds `nkws`
// pairs of name and value. `levels` is the number of nested PyObject_Call steps of
// the long way (2 for a bound method: its call, then its function's). Every array
// element is owned by the caller for the call's duration.
PyObject* call_python(int levels, PyObject* f, PyObject** args, int nargs, PyObject** kws, int nkws);

// `f(*args)` (n arguments), through call_python for a plain Python function and
// through PyObject_Call with a tuple of them for anything else.
Ref call_array(PyObject* f, PyObject** args, int nargs);

// A new tuple of the `n` objects at `items`.
Ref tuple_of(PyObject* const* items, int n);

}  // namespace detail
}  // namespace fast
}  // namespace zt

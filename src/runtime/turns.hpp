// The evaluation loop's periodic check, for the module's own long loops (the tiles of a
// rail, the related tiles of a tile), whose steps may run no Python code at all: the
// plain algorithm runs bytecode there, and the evaluation loop gives signal handlers and
// other threads their turn every so many instructions; the module does the same between
// its steps.
//
// A step counts as one tick of the interpreter's own ticker (sys.setcheckinterval sets
// how many run between two checks; a signal sets it to zero, so that its handler runs at
// the next step). When the ticker runs out: the ticker starts again, the pending calls
// run (the signal handlers, on the main thread), then the interpreter lock is released
// and taken again, so that a waiting thread may run, and an exception set for this
// thread meanwhile (PyThreadState_SetAsyncExc) is raised, as the evaluation loop does.
#pragma once

#include <Python.h>

namespace zt {

namespace detail {
bool take_turns();
}  // namespace detail

// True, or false with the exception of a pending call (a signal handler's) or of an
// asynchronous one, which ends the loop as it ends the plain one.
inline bool give_turns() {
    const int left = _Py_Ticker - 1;
    _Py_Ticker = left;
    return left >= 0 || detail::take_turns();
}

}  // namespace zt

// The C stack of the current thread, checked before work that nests without bound.
//
// The interpreter's recursion limit counts calls, not bytes. A program may raise it
// far past what the C stack holds, and a thread may have been started with a small
// stack (threading.stack_size): a deep recursion through C code then runs off the
// end of the stack and the process dies. stack_room_left() measures what remains of
// the current thread's stack and raises the interpreter's recursion error when less
// than a safe margin is left, whatever the recursion limit.
#pragma once

#include <Python.h>

namespace zt {

// True when at least the margin remains between the caller and the end of the
// current thread's C stack, or when that stack's bounds cannot be known (then the
// recursion limit alone stands). Otherwise false, with the interpreter's
// RuntimeError "maximum recursion depth exceeded" set.
bool stack_room_left();

}  // namespace zt

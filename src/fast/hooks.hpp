// Trace and profile hooks. A shortcut that skips Python code (the parser's frames of a
// stamp, the settings' reads of the cache folder) skips what a debugger or a profiler
// would see of it, and what a hook could do there: while the thread has a trace or
// profile function set, such a shortcut declines and the general path runs that code.
//
// The check is made at each use, never once for a whole call: the code a call runs
// (a record's get, a setting's read, the parser itself) can set a hook, or take one off,
// at any step.
#pragma once

#include <Python.h>

namespace zt {
namespace fast {

// Whether the evaluation loop would now report the frames of this thread to a trace or
// profile function: the thread state's own flag, which sys.settrace, sys.setprofile
// (threading.settrace for each new thread) set, and which is clear while the hook
// itself runs (then no frame is reported, and nothing a shortcut skips would be).
inline bool hooks_set() { return PyThreadState_GET()->use_tracing != 0; }

}  // namespace fast
}  // namespace zt

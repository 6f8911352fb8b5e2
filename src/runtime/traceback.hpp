// Traceback entries of the module's functions.
//
// An impl reports its failing step with `return fail(__LINE__);`: the line is
// kept until the function's wrapper adds the entry "src.zarptools.<qualname>",
// file "src/zarptools", whose line is that step's line in the C++ source.
#pragma once

#include <Python.h>

namespace zt {

extern int g_fail_line;

inline PyObject* fail(int line) {
    g_fail_line = line;
    return nullptr;
}
inline int fail_status(int line) {
    g_fail_line = line;
    return -1;
}

// Adds one traceback entry to the pending exception: a frame of a fresh code
// object named `function` (file "src/zarptools", first line `line`) whose
// globals are the module dict.
void add_traceback(const char* function, int line);

}  // namespace zt

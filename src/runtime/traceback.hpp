// Traceback entries of the module's functions.
//
// An impl, or a step of one, reports its failing step with `return fail();`: the line
// it is written on (the default argument `__builtin_LINE()` is the caller's) is noted in
// the impl's run (FailingLine below) until the function's wrapper adds the entry
// "src.zarptools.<qualname>", file "src/zarptools", whose line is that step's line in
// the C++ source.
#pragma once

#include <Python.h>

namespace zt {

// The failing line of one run of an impl. The run (function.cpp) makes one for
// itself; until it ends it is the current run of its thread's call
// (runtime/module_call.hpp), and `fail` notes the line there. The line belongs to
// the run: code that runs after `fail` while the impl's locals are released (a
// __del__ that calls the module again, another thread that takes the lock meanwhile)
// notes its own lines in runs of its own.
class FailingLine {
public:
    explicit FailingLine(int line);
    ~FailingLine();
    FailingLine(const FailingLine&) = delete;
    FailingLine& operator=(const FailingLine&) = delete;

    int line() const { return line_; }

private:
    friend void note_failing_line(int line);
    int line_;
    FailingLine* outer_;  // the run this one is nested in, on the same thread
    void** current_;      // where the thread's call keeps its current run; null outside a call
};

// Notes `line` in the current run of this thread's call (nothing outside any call).
// Cold: only failing steps come here, so the compiler lays out the paths that lead
// here apart from the steps that succeed, which then take fewer cache lines.
[[gnu::cold]] void note_failing_line(int line);

// The line noted in the current run of this thread's call (0 outside any call).
int failing_line();

// What a failing step returns: null to an impl (it returns a new reference) and false
// to a step of an impl (it returns whether it succeeded, with the exception when not).
struct Failed {
    operator PyObject*() const { return nullptr; }  // NOLINT: one spelling for both
    operator bool() const { return false; }         // NOLINT
};

inline Failed fail(int line = __builtin_LINE()) {
    note_failing_line(line);
    return Failed();
}

// Adds one traceback entry to the pending exception: a frame of a fresh code
// object named `function` (file "src/zarptools", first line `line`) whose
// globals are the module dict.
[[gnu::cold]] void add_traceback(const char* function, int line);

}  // namespace zt

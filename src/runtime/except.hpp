// The handler of a function that catches `Exception`.
//
//     if (!result && PyErr_ExceptionMatches(PyExc_Exception)) {
//         ExceptHandler handler("src.zarptools.pathRemove");
//         ... handler.value() ...
//     }
//
// Made while the exception is pending: it adds the function's traceback entry
// (at the failing step's line), takes the exception, and for its lifetime makes
// it the one that sys.exc_info() reports, as an except block does. Its
// destructor restores what sys.exc_info() reported before.
#pragma once

#include <Python.h>

#include "runtime/ref.hpp"

namespace zt {

class ExceptHandler {
public:
    explicit ExceptHandler(const char* traceback_name);
    ~ExceptHandler();
    ExceptHandler(const ExceptHandler&) = delete;
    ExceptHandler& operator=(const ExceptHandler&) = delete;

    Obj value() const { return caught_.value(); }

private:
    PendingError caught_;  // normalised: a caught exception's value is never null (None at least)
    // What sys.exc_info() reported before: the thread state's own references.
    Ref saved_type_;
    Ref saved_value_;
    Ref saved_traceback_;
};

}  // namespace zt

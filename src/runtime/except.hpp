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

    Obj value() const { return value_; }

private:
    PyObject* type_;
    PyObject* value_;
    PyObject* traceback_;
    PyObject* saved_type_;
    PyObject* saved_value_;
    PyObject* saved_traceback_;
};

}  // namespace zt

/*
 * Moves the pending exception into the thread state's handled-exception slots for the life of one
 * ExceptHandler, then puts the former ones back. Handlers must therefore end in the reverse order
 * of their making.
 */
#include "runtime/except.hpp"

#include "runtime/traceback.hpp"

namespace zt {

ExceptHandler::ExceptHandler(const char* traceback_name) {
    add_traceback(traceback_name, failing_line());
    PyErr_Fetch(&type_, &value_, &traceback_);
    PyErr_NormalizeException(&type_, &value_, &traceback_);
    // Keeps value() usable when no exception value was set.
    if (value_ == nullptr) {
        Py_INCREF(Py_None);
        value_ = Py_None;
    }
    PyThreadState* state = PyThreadState_GET();
    saved_type_ = state->exc_type;
    saved_value_ = state->exc_value;
    saved_traceback_ = state->exc_traceback;
    // The members own one reference and the thread state needs another; the saved ones change
    // owner without a new count.
    Py_XINCREF(type_);
    Py_XINCREF(value_);
    Py_XINCREF(traceback_);
    state->exc_type = type_;
    state->exc_value = value_;
    state->exc_traceback = traceback_;
}

ExceptHandler::~ExceptHandler() {
    PyThreadState* state = PyThreadState_GET();
    PyObject* type = state->exc_type;
    PyObject* value = state->exc_value;
    PyObject* traceback = state->exc_traceback;
    // The state is restored before any reference is dropped, because a drop can run Python code
    // that reads it.
    state->exc_type = saved_type_;
    state->exc_value = saved_value_;
    state->exc_traceback = saved_traceback_;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
}

}  // namespace zt

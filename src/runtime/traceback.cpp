/*
 * Keeps the current thread's nested impl runs as a linked stack and adds traceback entries to a
 * pending exception. A FailingLine pushes itself into the slot from module_call_run() and its
 * destructor puts the outer run back, so runs must end in the reverse order of their start. A
 * noted line can be read only until its run ends.
 */
#include "runtime/traceback.hpp"

#include <frameobject.h>

#include "runtime/module_call.hpp"
#include "runtime/namespace.hpp"

namespace zt {

FailingLine::FailingLine(int line) : line_(line), outer_(nullptr), current_(module_call_run()) {
    if (current_ != nullptr) {
        outer_ = static_cast<FailingLine*>(*current_);
        *current_ = this;
    }
}

FailingLine::~FailingLine() {
    if (current_ != nullptr) {
        *current_ = outer_;
    }
}

void note_failing_line(int line) {
    void** current = module_call_run();
    if (current != nullptr && *current != nullptr) {
        static_cast<FailingLine*>(*current)->line_ = line;
    }
}

int failing_line() {
    void** current = module_call_run();
    return current != nullptr && *current != nullptr ? static_cast<FailingLine*>(*current)->line() : 0;
}

void add_traceback(const char* function, int line) {
    PyObject* globals = module_dict();
    if (globals == nullptr) {
        return;
    }
    PyObject *type, *value, *tb;
    // The pending exception is set aside while the code and frame are made, and must be back
    // before PyTraceBack_Here, which extends its traceback.
    PyErr_Fetch(&type, &value, &tb);
    PyCodeObject* code = PyCode_NewEmpty("src/zarptools", function, line);
    PyFrameObject* frame = code ? PyFrame_New(PyThreadState_GET(), code, globals, nullptr) : nullptr;
    // Keep the original exception, whatever making the entry raised.
    PyErr_Restore(type, value, tb);
    if (frame != nullptr) {
        frame->f_lineno = line;
        PyTraceBack_Here(frame);
    }
    Py_XDECREF(reinterpret_cast<PyObject*>(frame));
    Py_XDECREF(reinterpret_cast<PyObject*>(code));
}

}  // namespace zt

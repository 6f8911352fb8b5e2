#include "runtime/traceback.hpp"

#include <frameobject.h>

#include "runtime/module_call.hpp"
#include "runtime/namespace.hpp"
#include "runtime/ref.hpp"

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
    PendingError pending = PendingError::fetch();
    Ref code = steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("src/zarptools", function, line)));
    Ref frame;
    if (code) {
        frame = steal(reinterpret_cast<PyObject*>(
            PyFrame_New(PyThreadState_GET(), reinterpret_cast<PyCodeObject*>(code.get()), globals, nullptr)));
    }
    // Keep the original exception, whatever making the entry raised.
    pending.restore();
    if (frame) {
        PyFrameObject* f = reinterpret_cast<PyFrameObject*>(frame.get());
        f->f_lineno = line;
        PyTraceBack_Here(f);
    }
}

}  // namespace zt

#include "runtime/traceback.hpp"

#include <frameobject.h>

#include "runtime/namespace.hpp"

namespace zt {

int g_fail_line = 0;

void add_traceback(const char* function, int line) {
    PyObject* globals = module_dict();
    if (globals == nullptr) {
        return;
    }
    PyObject *type, *value, *tb;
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

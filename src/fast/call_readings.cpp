#include "fast/call_readings.hpp"

#include "runtime/module_call.hpp"

namespace zt {
namespace fast {

namespace {

thread_local CallReadings t_readings;

// The owned readings are taken out before they are released: releasing one can run
// code (a str subclass's __del__) that makes a new call of its own on this thread.
void drop_readings() {
    CallReadings old = t_readings;
    t_readings = CallReadings();
    Py_XDECREF(old.folder);
    Py_XDECREF(old.folder_name);
    Py_XDECREF(old.digest_url);
    Py_XDECREF(old.digest);
    Py_XDECREF(old.template_text);
    Py_XDECREF(old.kept.format);
    for (PyObject* arg : old.kept.args) {
        Py_XDECREF(arg);
    }
    Py_XDECREF(old.kept.text);
}

}  // namespace

CallReadings& this_call() { return t_readings; }

bool in_call() { return module_call_depth() > 0; }

void init_call_readings() { at_module_call_end(drop_readings); }

}  // namespace fast
}  // namespace zt

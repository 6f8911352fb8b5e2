#include "fast/call_readings.hpp"

#include "runtime/module_call.hpp"

namespace zt {
namespace fast {

namespace {

// What code outside any call (initialisation) uses: nothing is kept in it.
CallReadings g_outside;

// The readings of a call that ends. The owned ones are released last: releasing one
// can run code (a str subclass's __del__) that makes a new call of its own.
void drop_readings(void* content) {
    CallReadings* readings = static_cast<CallReadings*>(content);
    CallReadings old = *readings;
    PyMem_Free(readings);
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

CallReadings& this_call() {
    void** slot = module_call_slot();
    if (slot == nullptr) {
        g_outside = CallReadings();
        return g_outside;
    }
    if (*slot == nullptr) {
        // Made at the call's first use; without memory the call keeps nothing.
        void* memory = PyMem_Malloc(sizeof(CallReadings));
        if (memory == nullptr) {
            g_outside = CallReadings();
            return g_outside;
        }
        *static_cast<CallReadings*>(memory) = CallReadings();
        *slot = memory;
    }
    return *static_cast<CallReadings*>(*slot);
}

bool in_call() {
    void** slot = module_call_slot();
    return slot != nullptr && *slot != nullptr;
}

void init_call_readings() { at_module_call_end(drop_readings); }

}  // namespace fast
}  // namespace zt

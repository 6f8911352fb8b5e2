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
    constexpr int kArgs = KeptText::kMaxArgs;
    PyObject* owned[6 + kArgs] = {readings->folder,        readings->folder_name, readings->digest_url,
                                  readings->digest,        readings->template_text, readings->kept.format};
    for (int i = 0; i < kArgs; ++i) {
        owned[6 + i] = readings->kept.args[i];
    }
    PyObject* kept_text = readings->kept.text;
    PyMem_Free(readings);
    for (PyObject* o : owned) {
        Py_XDECREF(o);
    }
    Py_XDECREF(kept_text);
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

bool zone_taken_by_call() {
    constexpr unsigned kZoneTaken = 1;
    unsigned* marks = module_call_marks();
    if (marks == nullptr) {
        return false;
    }
    const bool taken = (*marks & kZoneTaken) != 0;
    *marks |= kZoneTaken;
    return taken;
}

void init_call_readings() { at_module_call_end(drop_readings); }

}  // namespace fast
}  // namespace zt

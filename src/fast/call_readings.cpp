#include "fast/call_readings.hpp"

#include <new>

#include "runtime/module_call.hpp"

namespace zt {
namespace fast {

namespace {

// The readings of a call that ends. The call has left the list, so nothing finds
// them any more; they are moved out of the slot's memory, which is freed, and
// released last, when `gone` ends: releasing one can run code (a str subclass's
// __del__) that makes a new call of its own.
void drop_readings(void* content) {
    CallReadings* readings = static_cast<CallReadings*>(content);
    CallReadings gone(static_cast<CallReadings&&>(*readings));
    readings->~CallReadings();
    PyMem_Free(readings);
}

}  // namespace

CallReadings* this_call() {
    void** slot = module_call_slot();
    if (slot == nullptr) {
        return nullptr;
    }
    if (*slot == nullptr) {
        void* memory = PyMem_Malloc(sizeof(CallReadings));
        if (memory == nullptr) {
            return nullptr;
        }
        *slot = new (memory) CallReadings();
    }
    return static_cast<CallReadings*>(*slot);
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

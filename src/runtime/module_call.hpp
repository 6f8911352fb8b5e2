// One call into the module: from the moment Python code calls one of the module's
// functions until that function returns, on one thread. Whatever runs meanwhile on
// that thread belongs to the call, the plugin's own code included (a subclass's
// __init__, a rebound name that calls back into the module): its entries are
// nested in the outermost one. A thread that enters while another thread's call is
// in progress (the interpreter's lock can be given up inside host code) makes a call
// of its own.
//
// The calls in progress are kept in a list, one node per thread, held on the C stack
// of each thread's outermost entry and changed only while the interpreter's lock is
// held. Each node offers the floor above (fast/call_readings.hpp) a few marks and one
// slot, whose content is handed to the end step when the call ends, on every way out.
#pragma once

#include <Python.h>

namespace zt {

// The slot of this thread's call in progress; null outside any call.
void** module_call_slot();

// Marks the floor above may set on this thread's call in progress (all clear when it
// starts); null outside any call.
unsigned* module_call_marks();

// Where this thread's call keeps its current run of an impl (runtime/traceback.hpp);
// null outside any call.
void** module_call_run();

// At initialisation: `step` is given a slot's content (when not null) each time a
// thread's outermost call ends, after the call's own work is done and after the call
// has left the list.
void at_module_call_end(void (*step)(void* content));

// An entry into the module, for the call of one of its functions (function.cpp).
class ModuleEntry {
public:
    ModuleEntry();
    ~ModuleEntry();
    ModuleEntry(const ModuleEntry&) = delete;
    ModuleEntry& operator=(const ModuleEntry&) = delete;

    struct Node {
        PyThreadState* thread;
        Node* next;
        void* content;
        unsigned marks;
        void* run;
    };

private:
    Node node_;
    bool outermost_;
};

}  // namespace zt

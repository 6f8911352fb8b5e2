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
// held. Each node keeps the current run of an impl (runtime/traceback.hpp).
#pragma once

#include <Python.h>

namespace zt {

// Where this thread's call keeps its current run of an impl (runtime/traceback.hpp);
// null outside any call.
void** module_call_run();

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
        void* run;
    };

private:
    Node node_;
    bool outermost_;
};

}  // namespace zt

// One call into the module: from the moment Python code calls one of the module's
// functions until that function returns, on one thread. Whatever runs meanwhile on
// that thread belongs to the call, the plugin's own code included (a subclass's
// __init__, a rebound name that calls back into the module): its entries are
// nested in the outermost one. Each thread counts its own entries, so a thread that
// enters while another thread's call is in progress makes a call of its own.
#pragma once

namespace zt {

// How many entries into the module this thread is in: 0 outside any call.
int module_call_depth();

// At initialisation: `step` is taken each time a thread's outermost call ends, on
// every way out (a result or an error), after the call's own work is done.
void at_module_call_end(void (*step)());

// An entry into the module, for the call of one of its functions (function.cpp).
class ModuleEntry {
public:
    ModuleEntry();
    ~ModuleEntry();
    ModuleEntry(const ModuleEntry&) = delete;
    ModuleEntry& operator=(const ModuleEntry&) = delete;
};

}  // namespace zt

#include "runtime/module_call.hpp"

namespace zt {

namespace {
thread_local int t_module_call_depth = 0;
void (*g_module_call_end)() = nullptr;
}  // namespace

int module_call_depth() { return t_module_call_depth; }

void at_module_call_end(void (*step)()) { g_module_call_end = step; }

ModuleEntry::ModuleEntry() { ++t_module_call_depth; }

ModuleEntry::~ModuleEntry() {
    if (--t_module_call_depth == 0 && g_module_call_end != nullptr) {
        g_module_call_end();
    }
}

}  // namespace zt

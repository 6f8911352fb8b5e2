#include "runtime/module_call.hpp"

namespace zt {

namespace {

ModuleEntry::Node* g_calls = nullptr;  // the calls in progress, the latest first

ModuleEntry::Node* call_of(PyThreadState* thread) {
    for (ModuleEntry::Node* node = g_calls; node != nullptr; node = node->next) {
        if (node->thread == thread) {
            return node;
        }
    }
    return nullptr;
}

}  // namespace

void** module_call_run() {
    ModuleEntry::Node* node = call_of(PyThreadState_GET());
    return node != nullptr ? &node->run : nullptr;
}

ModuleEntry::ModuleEntry() : node_{PyThreadState_GET(), nullptr, nullptr}, outermost_(call_of(node_.thread) == nullptr) {
    if (outermost_) {
        node_.next = g_calls;
        g_calls = &node_;
    }
}

ModuleEntry::~ModuleEntry() {
    if (!outermost_) {
        return;
    }
    // Calls of other threads may have started since, and may still run.
    for (Node** link = &g_calls; *link != nullptr; link = &(*link)->next) {
        if (*link == &node_) {
            *link = node_.next;
            break;
        }
    }
}

}  // namespace zt

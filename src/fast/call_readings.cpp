#include "fast/call_readings.hpp"

#include <new>

namespace zt {
namespace fast {

namespace {

// This thread's outermost scope, or null: a plain pointer, with no initialisation
// to run (no guard, nothing of the C++ runtime).
thread_local CallScope* t_call = nullptr;

}  // namespace

CallScope::CallScope() : outermost_(t_call == nullptr) {
    if (outermost_) t_call = this;
}

void CallScope::end() {
    t_call = nullptr;
    if (readings_ != nullptr) {
        readings_->~CallReadings();
        PyMem_Free(readings_);
    }
}

CallReadings* this_call() {
    CallScope* call = t_call;
    if (call != nullptr && call->readings_ == nullptr) {
        void* memory = PyMem_Malloc(sizeof(CallReadings));
        call->readings_ = memory != nullptr ? new (memory) CallReadings() : nullptr;
    }
    return call != nullptr ? call->readings_ : nullptr;
}

[[gnu::hot]] bool zone_taken_by_call() {
    CallScope* call = t_call;
    if (call == nullptr) return false;
    const bool taken = call->zone_taken_;
    call->zone_taken_ = true;
    return taken;
}

}  // namespace fast
}  // namespace zt

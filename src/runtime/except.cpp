#include "runtime/except.hpp"

#include "runtime/traceback.hpp"

namespace zt {

namespace {

// Takes the pending exception after adding the entry of the function that catches it.
PendingError caught_after_entry(const char* traceback_name) {
    add_traceback(traceback_name, failing_line());
    return PendingError::fetch_normalized();
}

}  // namespace

ExceptHandler::ExceptHandler(const char* traceback_name)
    : caught_(caught_after_entry(traceback_name)) {
    PyThreadState* state = PyThreadState_GET();
    saved_type_ = steal(state->exc_type);
    saved_value_ = steal(state->exc_value);
    saved_traceback_ = steal(state->exc_traceback);
    state->exc_type = borrow(caught_.type()).release();
    state->exc_value = borrow(caught_.value()).release();
    state->exc_traceback = borrow(caught_.traceback()).release();
}

ExceptHandler::~ExceptHandler() {
    PyThreadState* state = PyThreadState_GET();
    // What the handler's body left there goes once the state is as it was.
    Ref type = steal(state->exc_type);
    Ref value = steal(state->exc_value);
    Ref traceback = steal(state->exc_traceback);
    state->exc_type = saved_type_.release();
    state->exc_value = saved_value_.release();
    state->exc_traceback = saved_traceback_.release();
}

}  // namespace zt

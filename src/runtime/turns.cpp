#include "runtime/turns.hpp"

#include "runtime/ref.hpp"

namespace zt {
namespace detail {

[[gnu::cold]] bool take_turns() {
    _Py_Ticker = _Py_CheckInterval;
    PyThreadState* thread = PyThreadState_GET();
    ++thread->tick_counter;
    if (Py_MakePendingCalls() < 0) {
        if (!PyErr_Occurred()) {
            PyErr_NoMemory();  // its lock could not be made
        }
        return false;
    }
    if (!PyEval_ThreadsInitialized()) {
        return true;  // no other thread has ever been started: there is no lock to offer
    }
    PyEval_RestoreThread(PyEval_SaveThread());
    if (thread->async_exc != nullptr) {
        // The thread state's reference, released once the exception is set.
        Ref raised = steal(thread->async_exc);
        thread->async_exc = nullptr;
        PyErr_SetNone(raised.get());
        return false;
    }
    return true;
}

}  // namespace detail
}  // namespace zt

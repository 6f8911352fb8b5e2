// Reference ownership for interpreter objects.
//
// Rules:
// - `Ref` owns one reference. It is move-only and releases it on destruction.
//   It is made only by name: `steal(p)` takes over a new reference (the result of
//   a call that returns one), `borrow(p)` adds a reference to a borrowed pointer.
// - `Obj` is a borrowed view. It converts to `PyObject*` and is what helpers take;
//   a `Ref` converts to it for as long as the `Ref` lives.
// - An empty `Ref` (or a null `Obj`) means "an exception is pending". Helpers in
//   ops.hpp pass it on: given an empty argument they return an empty result
//   without doing anything, so a chain of steps stops at its first failure.
// - Hand out an owned reference with `release()`; never Py_DECREF by hand.
// - A guarded shortcut that may decline returns a `Maybe`: `declined()` (nothing
//   was done, no exception is set, the caller takes the general path) or an answer,
//   a `Ref` that follows the rule above (empty: an exception is pending). It is the
//   one way to say "declined"; an empty `Ref` never means it.
// - A pending exception taken out of the thread's state is a `PendingError`: it owns
//   the type, value and traceback until `restore()` makes them pending again; one
//   dropped without that is gone, as a caught exception is.
#pragma once

#include <Python.h>

#include <cassert>
#include <utility>

namespace zt {

class Obj {
public:
    Obj() : p_(nullptr) {}
    Obj(PyObject* p) : p_(p) {}  // NOLINT: borrowing is meant to be implicit
    operator PyObject*() const { return p_; }
    PyObject* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_;
};

class Ref {
public:
    Ref() : p_(nullptr) {}
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        // Take the new object before dropping the old one: the old one's
        // destructor may run Python code that looks at us.
        PyObject* old = p_;
        p_ = other.p_;
        other.p_ = nullptr;
        Py_XDECREF(old);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p_); }

    static Ref steal(PyObject* p) { return Ref(p); }
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }

    PyObject* get() const { return p_; }
    operator Obj() const { return Obj(p_); }
    explicit operator bool() const { return p_ != nullptr; }

    // Hands the reference to the caller (for a C API slot that returns a new reference).
    PyObject* release() {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_;
};

// The result of a shortcut that may decline (see the rules above).
class Maybe {
public:
    static Maybe declined() { return Maybe(); }
    Maybe(Ref&& answer) : answered_(true), ref_(std::move(answer)) {}  // NOLINT: an answer is a Maybe
    bool was_declined() const { return !answered_; }
    // The answer; call only when not declined.
    Ref take() {
        assert(answered_ && "take() of a declined Maybe");
        return std::move(ref_);
    }

private:
    Maybe() : answered_(false) {}
    bool answered_;
    Ref ref_;
};

inline Ref steal(PyObject* p) { return Ref::steal(p); }
inline Ref borrow(PyObject* p) { return Ref::borrow(p); }
inline Ref none() { return Ref::borrow(Py_None); }

// The pending exception, taken out of the thread's state (see the rules above). Each
// of the three may be empty: all are when nothing was pending.
class PendingError {
public:
    // Takes the pending exception as it was raised.
    static PendingError fetch() {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        return PendingError(steal(type), steal(value), steal(traceback));
    }
    // Takes it with its value made an instance of its type, as an except clause sees it.
    static PendingError fetch_normalized() {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        return PendingError(steal(type), steal(value), steal(traceback));
    }

    Obj type() const { return type_; }
    Obj value() const { return value_; }
    Obj traceback() const { return traceback_; }

    // Makes it the pending exception again; it holds nothing afterwards.
    void restore() { PyErr_Restore(type_.release(), value_.release(), traceback_.release()); }
    // Makes `type` with `value` pending in its place, with its traceback; its own type
    // and value go when it does.
    void restore_as(Ref type, Ref value) { PyErr_Restore(type.release(), value.release(), traceback_.release()); }

private:
    PendingError(Ref type, Ref value, Ref traceback)
        : type_(std::move(type)), value_(std::move(value)), traceback_(std::move(traceback)) {}
    Ref type_;
    Ref value_;
    Ref traceback_;
};

}  // namespace zt

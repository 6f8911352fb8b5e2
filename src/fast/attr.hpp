// Attribute reads and method calls without the steps of the interpreter's look-up
// that are made only to be undone.
//
// Two cases, each recognised by the same look-ups, in the same order, that the
// interpreter makes for them, and answered with what the interpreter would answer:
// - An attribute that a type answers through a Python-level `__getattr__` (the
//   host's settings sections): when the type's attribute slot is the interpreter's
//   `__getattr__` hook, `__getattribute__` is the generic one, the name is not on
//   the type and not in the instance dict, the generic look-up is known to fail, so
//   the type's `__getattr__` is called at once, without making and clearing the
//   AttributeError of the failed look-up.
// - A method that is a function on the type, not shadowed in the instance dict:
//   `o.name(args)` calls the function with `o` in front, without the bound method.
// Every other object, type and name goes through PyObject_GetAttr. Old-style
// instances never qualify (their type has an attribute slot of its own).
#pragma once

#include <Python.h>

#include "fast/call.hpp"
#include "fast/ledger.hpp"
#include "runtime/call_depth.hpp"
#include "runtime/constants.hpp"
#include "runtime/function.hpp"
#include "runtime/ops.hpp"
#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// At initialisation: finds the interpreter's `__getattr__` hook (the attribute slot
// of a class that defines `__getattr__`). Until then, and if that fails, every
// read takes the general path.
void init_attr();

namespace detail {

enum class Found {
    General,  // anything else: PyObject_GetAttr decides
    Value,    // the instance dict's value, which is the attribute
    Method,   // a plain function of the type: the attribute is its bound method
    Missing,  // the generic look-up fails: the type's `__getattr__` answers
    Absent,   // the generic look-up fails and nothing answers: its AttributeError
};

struct Lookup {
    Found found = Found::General;
    Ref object;  // the value, the function or the type's `__getattr__` (owned), else empty
};

Lookup look_up(PyObject* o, PyObject* name);

// `getattr(o, name)` for a Missing look-up: the type's `__getattr__` called as the
// interpreter's hook calls it.
Ref call_getattr(PyObject* getattr, PyObject* o, PyObject* name);

Ref attr_found(Lookup& found, PyObject* o, PyObject* name);

}  // namespace detail

// fast: `o.name = value` (true, or false with the exception). For an object whose
// type sets attributes generically and has no attribute of that name itself (so no
// descriptor decides), and which has its instance dict: the dict's item, as the
// generic setting stores it; the name must be interned, as PyObject_SetAttr makes it.
inline bool set_attr(Obj o, PyObject* name, Obj value) {
    if (on(Shortcut::set_attr) && o && value && PyString_CheckExact(name) && PyString_CHECK_INTERNED(name) &&
        Py_TYPE(o.get())->tp_setattro == PyObject_GenericSetAttr) {
        PyObject** dict = _PyObject_GetDictPtr(o);
        if (dict != nullptr && *dict != nullptr && _PyType_Lookup(Py_TYPE(o.get()), name) == nullptr) {
            Ref held = borrow(*dict);  // setting can free the old value, whose code could drop the dict
            return PyDict_SetItem(held.get(), name, value) == 0;
        }
    }
    return zt::set_attr(o, name, value);
}

// fast: `o.name`.
inline Ref attr(Obj o, PyObject* name) {
    if (!on(Shortcut::attr)) {
        return zt::attr(o, name);
    }
    if (!o) {
        return Ref();
    }
    detail::Lookup found = detail::look_up(o, name);
    return detail::attr_found(found, o, name);
}

// fast: `o.name(args...)`. The arguments must be owned by the caller for the call's
// duration (the shortcut passes them on without a tuple of their own).
template <class... A>
Ref call_method(Obj o, PyObject* name, A&&... args) {
    if (!on(Shortcut::call_method)) {
        return zt::call_method(o, name, static_cast<A&&>(args)...);
    }
    if (!o || !zt::detail::all_set({Obj(args)...})) {
        return Ref();
    }
    detail::Lookup found = detail::look_up(o, name);
    if (found.found != detail::Found::Method) {
        return zt::call(detail::attr_found(found, o, name), static_cast<A&&>(args)...);
    }
    // The long way: the bound method's call, then its function's call with `o`
    // in front; each is one level of recursion depth.
    PyObject* function = found.object.get();
    constexpr int n = static_cast<int>(sizeof...(A)) + 1;
    if (takes_exactly(function, n)) {
        PyObject* argv[n] = {o.get(), Obj(args).get()...};
        return steal(within_call_levels(2, [&] { return run_function(function, argv); }));
    }
    if (PyFunction_Check(function)) {
        PyObject* argv[n] = {o.get(), Obj(args).get()...};
        return steal(detail::call_python(2, function, argv, n, nullptr, 0));
    }
    Ref with_self = zt::tuple(o, static_cast<A&&>(args)...);
    if (!with_self) {
        return with_self;
    }
    return steal(within_call_levels(1, [&] { return PyObject_Call(function, with_self.get(), nullptr); }));
}

// fast: `f(args...)`, the arguments owned by the caller for the call's duration. A
// plain Python function is called with the arguments as they are (fast/call.hpp);
// anything else as it is.
template <class... A>
Ref call(Obj f, A&&... args) {
    constexpr int n = static_cast<int>(sizeof...(A));
    if (!on(Shortcut::array_call)) {
        return zt::call(f, static_cast<A&&>(args)...);
    }
    if (!f || !zt::detail::all_set({Obj(args)...})) {
        return Ref();
    }
    PyObject* argv[n + 1] = {Obj(args).get()..., nullptr};
    return detail::call_array(f, argv, n);
}

// fast: `f(args...)`. When `f` is one of the module's functions taking exactly these
// arguments, its impl is run without the argument tuple and its parsing, inside the
// one recursion check of the call it replaces; anything else is called as it is.
template <class... A>
Ref call_own(Obj f, A&&... args) {
    constexpr int n = static_cast<int>(sizeof...(A));
    if (!f || !zt::detail::all_set({Obj(args)...})) {
        return Ref();
    }
    if (!on(Shortcut::call_own) || !takes_exactly(f, n)) {
        return zt::call(f, static_cast<A&&>(args)...);
    }
    PyObject* argv[n + 1] = {Obj(args).get()..., nullptr};
    return steal(within_call_levels(1, [&] { return run_function(f, argv); }));
}

// fast: `cls(arg)`. For a class made by `type` whose instances come from object's
// __new__ and whose `__init__` is the module's own function `own_init`: the instance
// made as the type's call makes it, and its `__init__` run without the bound method
// and the argument tuple, inside the three recursion checks of the calls it replaces
// (the class's, the bound method's, the function's). Any other class is called as it
// is.
Ref new_instance(Obj cls, Obj arg, const FunctionSpec& own_init);

// fast: `items.append(item)` (true, or false with the exception): for an exact list
// its own append inside the recursion check of the method's call, else the general call.
inline bool append(Obj items, Obj item) {
    if (on(Shortcut::append) && items && item && PyList_CheckExact(items.get())) {
        return bool(steal(within_call_levels(1, [&]() -> PyObject* {
            if (PyList_Append(items.get(), item.get()) < 0) {
                return nullptr;
            }
            Py_RETURN_NONE;
        })));
    }
    return bool(zt::call_method(items, K.append, item));
}

// fast: `o.name`, read now and called later with keywords: `m = o.name; ...;
// m(*args, **{name: value, ...})`. When the attribute is a plain function of the
// type, no bound method is made and the call passes `o` in front, as the bound
// method's call would; a plain Python function gets the arguments and keywords as
// they are (fast/call.hpp). `o` and the arguments must outlive the call.
class MethodCall {
public:
    MethodCall(Obj o, PyObject* name) : self_(o) {
        if (!on(Shortcut::array_call)) {
            method_ = zt::attr(o, name);
            return;
        }
        if (!o) {
            return;
        }
        found_ = detail::look_up(o, name);
        if (found_.found != detail::Found::Method) {
            method_ = detail::attr_found(found_, o, name);
        }
    }

    // False with the attribute read's exception.
    explicit operator bool() const { return found_.found == detail::Found::Method || bool(method_); }

    template <class... A>
    Ref call_kw(std::initializer_list<Keyword> kwargs, A&&... args) {
        if (!zt::detail::all_set({Obj(args)...})) {
            return Ref();
        }
        PyObject* argv[] = {self_.get(), Obj(args).get()...};
        return call_with(argv, static_cast<int>(sizeof...(A)) + 1, kwargs);
    }

private:
    // The call on `argv` (`o` first, then the arguments).
    Ref call_with(PyObject** argv, int n, std::initializer_list<Keyword> kwargs);

    Obj self_;
    detail::Lookup found_;
    Ref method_;
};

}  // namespace fast
}  // namespace zt

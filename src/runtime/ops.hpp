// The Python operations that the module's algorithms are written in.
//
// Every helper takes borrowed `Obj` arguments and returns a new `Ref`, a step's
// success or an answer. An empty argument means an exception is already pending: the
// helper then does nothing and fails, so steps can be chained and checked once.
// - A step that only succeeds or fails (set_attr, set_item, append, for_each, unpack,
//   and the module's own steps) returns bool: false with the exception pending.
// - An answer is an int: a truth value 1 or 0, or a count; -1 with the exception.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <utility>

#include "runtime/constants.hpp"
#include "runtime/ref.hpp"

namespace zt {

// Whether every one of `objs` is set (an empty one: an exception is pending).
inline bool all_set(std::initializer_list<Obj> objs) {
    for (Obj o : objs) {
        if (!o) {
            return false;
        }
    }
    return true;
}

// ---- objects ---------------------------------------------------------------

inline Ref new_dict() { return steal(PyDict_New()); }
inline Ref new_list() { return steal(PyList_New(0)); }
inline Ref integer(long value) { return steal(PyInt_FromLong(value)); }
inline Ref boolean(bool value) { return borrow(value ? Py_True : Py_False); }

// A new tuple, or list, of `objs` in order, as a display `(a, b)` or `[a, b]` makes it.
inline Ref sequence_of(bool as_list, std::initializer_list<Obj> objs) {
    if (!all_set(objs)) {
        return Ref();
    }
    const Py_ssize_t n = static_cast<Py_ssize_t>(objs.size());
    Ref sequence = steal(as_list ? PyList_New(n) : PyTuple_New(n));
    if (!sequence) {
        return sequence;
    }
    Py_ssize_t i = 0;
    for (Obj o : objs) {
        if (as_list) {
            PyList_SET_ITEM(sequence.get(), i++, borrow(o).release());
        } else {
            PyTuple_SET_ITEM(sequence.get(), i++, borrow(o).release());
        }
    }
    return sequence;
}

template <class... A>
Ref tuple(A&&... args) {
    return sequence_of(false, {Obj(args)...});
}

template <class... A>
Ref list(A&&... args) {
    return sequence_of(true, {Obj(args)...});
}

// ---- attributes and items --------------------------------------------------

inline Ref attr(Obj o, PyObject* name) {
    if (!o) {
        return Ref();
    }
    return steal(PyObject_GetAttr(o, name));
}

inline bool set_attr(Obj o, PyObject* name, Obj value) {
    return o && value && PyObject_SetAttr(o, name, value) == 0;
}

inline Ref item(Obj o, Obj key) {
    if (!o || !key) {
        return Ref();
    }
    return steal(PyObject_GetItem(o, key));
}

inline bool set_item(Obj o, Obj key, Obj value) {
    return o && key && value && PyObject_SetItem(o, key, value) == 0;
}

// ---- calls -----------------------------------------------------------------

template <class... A>
Ref call(Obj f, A&&... args) {
    if (!f) {
        return Ref();
    }
    Ref t = tuple(std::forward<A>(args)...);
    if (!t) {
        return t;
    }
    return steal(PyObject_Call(f, t.get(), nullptr));
}

// A call with keyword arguments: `f(*args, **kwargs)`.
inline Ref call_kw(Obj f, Obj args, Obj kwargs) {
    if (!f || !args || !kwargs) {
        return Ref();
    }
    return steal(PyObject_Call(f, args, kwargs));
}

// `f(*sequence)`: the positional arguments taken from any iterable, in order.
inline Ref call_unpacked(Obj f, Obj sequence) {
    if (!f || !sequence) {
        return Ref();
    }
    Ref args = steal(PySequence_Tuple(sequence));
    if (!args) {
        return args;
    }
    return steal(PyObject_Call(f, args.get(), nullptr));
}

template <class... A>
Ref call_method(Obj o, PyObject* name, A&&... args) {
    return call(attr(o, name), std::forward<A>(args)...);
}

// `mapping.get(key)` and `mapping.get(key, fallback)`, through the mapping's own `get`.
inline Ref get(Obj mapping, PyObject* key) { return call_method(mapping, K.get, key); }
inline Ref get(Obj mapping, PyObject* key, Obj fallback) { return call_method(mapping, K.get, key, fallback); }

// ---- conversions and tests -------------------------------------------------

inline Ref str(Obj o) {
    if (!o) {
        return Ref();
    }
    return steal(PyObject_Str(o));
}

inline Ref unicode(Obj o) {
    if (!o) {
        return Ref();
    }
    return steal(PyObject_Unicode(o));
}

// `fmt % args` for a str format; a unicode argument makes the result unicode.
inline Ref percent(PyObject* fmt, Obj args) {
    if (!args) {
        return Ref();
    }
    return steal(PyString_Format(fmt, args));
}

// Truth value: 1 true, 0 false, -1 error (or empty argument).
inline int truth(Obj o) {
    if (!o) {
        return -1;
    }
    return PyObject_IsTrue(o);
}

inline Ref compare(Obj a, Obj b, int op) {
    if (!a || !b) {
        return Ref();
    }
    return steal(PyObject_RichCompare(a, b, op));
}

// `a == b` as a truth value: 1, 0 or -1.
inline int equals(Obj a, Obj b) {
    if (!a || !b) {
        return -1;
    }
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

// `needle in container`: 1, 0 or -1.
inline int contains(Obj container, Obj needle) {
    if (!container || !needle) {
        return -1;
    }
    return PySequence_Contains(container, needle);
}

inline Py_ssize_t length(Obj o) {
    if (!o) {
        return -1;
    }
    return PyObject_Size(o);
}

inline Ref add(Obj a, Obj b) {
    if (!a || !b) {
        return Ref();
    }
    return steal(PyNumber_Add(a, b));
}

inline Ref subtract(Obj a, Obj b) {
    if (!a || !b) {
        return Ref();
    }
    return steal(PyNumber_Subtract(a, b));
}

inline Ref slice(Obj o, Py_ssize_t from, Py_ssize_t to) {
    if (!o) {
        return Ref();
    }
    return steal(PySequence_GetSlice(o, from, to));
}

inline bool append(Obj list_obj, Obj value) {
    return list_obj && value && PyList_Append(list_obj, value) == 0;
}

// Calls `step(element)` for each element of `iterable` in order; `step` returns
// false to stop with its exception pending. Returns false on any failure.
template <class F>
bool for_each(Obj iterable, F&& step) {
    if (!iterable) {
        return false;
    }
    Ref it = steal(PyObject_GetIter(iterable));
    if (!it) {
        return false;
    }
    for (;;) {
        Ref element = steal(PyIter_Next(it.get()));
        if (!element) {
            return PyErr_Occurred() == nullptr;
        }
        if (!step(Obj(element))) {
            return false;
        }
    }
}

// ---- keyword arguments and unpacking ---------------------------------------

struct Keyword {
    PyObject* name;
    Obj value;
};

// The keyword dict `{name: value, ...}` of a call (see call_kw).
inline Ref keywords(std::initializer_list<Keyword> entries) {
    for (const Keyword& entry : entries) {
        if (!entry.value) {
            return Ref();
        }
    }
    Ref kwargs = new_dict();
    for (const Keyword& entry : entries) {
        if (!set_item(kwargs, entry.name, entry.value)) {
            return Ref();
        }
    }
    return kwargs;
}

// `t[0], ..., t[n-1] = iterable`: exactly `n` elements into `targets`, with the
// interpreter's errors for too few and too many. False on failure.
inline bool unpack(Obj iterable, Ref* targets, int n) {
    if (!iterable) {
        return false;
    }
    Ref it = steal(PyObject_GetIter(iterable));
    if (!it) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        targets[i] = steal(PyIter_Next(it.get()));
        if (!targets[i]) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "need more than %d value%s to unpack", i, i == 1 ? "" : "s");
            }
            return false;
        }
    }
    Ref extra = steal(PyIter_Next(it.get()));
    if (extra) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack");
        return false;
    }
    return PyErr_Occurred() == nullptr;
}

}  // namespace zt

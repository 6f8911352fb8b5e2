// Look-ups in exact dicts without the bound method, the argument tuple or the
// temporary objects of the general path: `d.get(key, fallback)` and `d[key]`.
//
// The entry is found by the dict's own look-up, or, for a str key in a dict that
// holds other keys than str (a decoded JSON record: unicode keys), by a walk along the
// same probe sequence that compares each entry the look-up would compare, as that
// comparison decides: an exact str by its bytes, an exact unicode by its code units
// (fast/unicode.hpp), each inside the comparison's recursion check. The
// general comparison decodes our key into a new unicode object every time. At an
// entry it cannot decide this way, or when the key is not there, the walk stops
// without having run any code, and the dict's own look-up starts over; so results,
// and errors raised by a key's comparison, are those of dict.get and dict[key].
//
// Soundness, by kind of fault:
// - borrowed across code: an entry's value is owned the moment the look-up returns;
//   the walk runs no code (it stops undecided before anything it cannot compare).
// - paired kept values: none kept.
// - skipped reads: only an exact dict's `get` and `__getitem__` look-ups, which no
//   class can change; the key comparisons are those of the dict's own look-up.
// - pins: the look-up of str keys, probed at initialisation, is the interpreter's own.
#pragma once

#include <Python.h>

#include "fast/ledger.hpp"
#include "fast/unicode.hpp"
#include "runtime/ops.hpp"
#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// At initialisation: remembers the look-up of dicts with str keys only.
void init_dict();

// The entry for `key` (of hash `hash`) in exact dict `dict`, as the dict's look-up
// returns it: its value is null when the key is not there. Null with the exception
// of a failed comparison.
PyDictEntry* exact_dict_entry(PyObject* dict, PyObject* key, long hash);

// The entry of the str `key` in a dict whose keys are all str, found by the dict's
// own look-up (which then compares bytes and runs no code); null for any other dict.
PyDictEntry* str_keys_entry(PyObject* dict, PyObject* key);

inline long exact_key_hash(PyObject* key) {
    long hash;
    if (!PyString_CheckExact(key) || (hash = reinterpret_cast<PyStringObject*>(key)->ob_shash) == -1) {
        hash = PyObject_Hash(key);
    }
    return hash;
}

// The entry of `key` in exact dict `dict`, hashed as the dict would hash it; null with
// the exception of a failed hash or comparison.
inline PyDictEntry* exact_key_entry(PyObject* dict, PyObject* key) {
    long hash = exact_key_hash(key);
    return hash == -1 ? nullptr : exact_dict_entry(dict, key, hash);
}

// `dict.get(key, fallback)` for an exact dict.
inline Ref exact_dict_get(PyObject* dict, PyObject* key, PyObject* fallback) {
    PyDictEntry* entry = exact_key_entry(dict, key);
    if (entry == nullptr) {
        return Ref();
    }
    return borrow(entry->me_value != nullptr ? entry->me_value : fallback);
}

// `dict[key]` for an exact dict: the value, or the KeyError of the general path.
inline Ref exact_dict_item(PyObject* dict, PyObject* key) {
    PyDictEntry* entry = exact_key_entry(dict, key);
    if (entry == nullptr) {
        return Ref();
    }
    if (entry->me_value == nullptr) {
        // dict[key]'s error: the key in a tuple of its own (an exact dict has no __missing__).
        PyObject* args = PyTuple_Pack(1, key);
        if (args != nullptr) {
            PyErr_SetObject(PyExc_KeyError, args);
            Py_DECREF(args);
        }
        return Ref();
    }
    return borrow(entry->me_value);
}

// fast: `o[key]`; an exact dict's entry found as above, anything else by the general path.
ZT_OUT_OF_LINE inline Ref item(Obj o, Obj key) {
    if (on(Shortcut::dict) && o && key && PyDict_CheckExact(o.get())) {
        return exact_dict_item(o, key);
    }
    return zt::item(o, key);
}

// fast: `mapping.get(key)` and `mapping.get(key, fallback)`; an exact dict's `get` is
// dict.get itself, done without the bound method; anything else calls its own `get`.
ZT_OUT_OF_LINE inline Ref get(Obj mapping, PyObject* key) {
    if (on(Shortcut::dict) && mapping && PyDict_CheckExact(mapping.get())) {
        return exact_dict_get(mapping, key, Py_None);
    }
    return zt::get(mapping, key);
}
ZT_OUT_OF_LINE inline Ref get(Obj mapping, PyObject* key, Obj fallback) {
    if (on(Shortcut::dict) && mapping && fallback && PyDict_CheckExact(mapping.get())) {
        return exact_dict_get(mapping, key, fallback);
    }
    return zt::get(mapping, key, fallback);
}

// fast: `str(mapping.get(key, fallback))`.
ZT_OUT_OF_LINE inline Ref str_of_get(Obj mapping, PyObject* key, Obj fallback) { return fast::str(fast::get(mapping, key, fallback)); }

}  // namespace fast
}  // namespace zt

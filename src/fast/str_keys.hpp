// Reads of dicts whose keys are all str, by the interpreter's own look-up for them: it
// compares a str key with the entries' str keys byte by byte, so such a read runs no
// code. The pins read module dicts so, and the dict shortcuts tell such dicts apart.
//
// Soundness, by kind of fault:
// - borrowed across code: none runs; what is read is borrowed, owned by its reader
//   before any call.
// - pins: the look-up, probed at initialisation, is the interpreter's own.
#pragma once

#include <Python.h>

namespace zt {
namespace fast {

// At initialisation: remembers the look-up of dicts with str keys only; false with the
// error when its probe could not be made.
bool init_str_keys();

// That look-up (a fresh dict's own); null until it is known.
using DictLookup = PyDictEntry* (*)(PyDictObject*, PyObject*, long);
extern DictLookup g_str_keys_lookup;

// The hash of `key` as a dict's look-up takes it: an exact str's own once made, else
// hash(key); -1 with the error of a failed hash.
inline long dict_key_hash(PyObject* key) {
    long hash;
    if (!PyString_CheckExact(key) || (hash = reinterpret_cast<PyStringObject*>(key)->ob_shash) == -1) {
        hash = PyObject_Hash(key);
    }
    return hash;
}

// The entry of the str `key` in a dict whose keys are all str, found by that look-up;
// null for any other dict or key, which this read cannot make without running code.
// (Not a Maybe: the read owns nothing and never fails, and its readers take "not read"
// as they take a missing key, for "not the object pinned".)
PyDictEntry* str_keys_entry(PyObject* dict, PyObject* key);

// That entry's value: null also when the key is not there.
inline PyObject* str_keys_value(PyObject* dict, PyObject* key) {
    PyDictEntry* entry = str_keys_entry(dict, key);
    return entry != nullptr ? entry->me_value : nullptr;
}

}  // namespace fast
}  // namespace zt

// `d.get(key, fallback)` for an exact dict, without making the bound method and
// its argument tuple: the same hash and the same look-up dict.get performs, so
// results, and errors raised by a key's comparison, are those of dict.get.
#pragma once

#include <Python.h>

#include "runtime/ref.hpp"

namespace zt {

inline Ref exact_dict_get(PyObject* dict, PyObject* key, PyObject* fallback) {
    long hash;
    if (!PyString_CheckExact(key) || (hash = reinterpret_cast<PyStringObject*>(key)->ob_shash) == -1) {
        hash = PyObject_Hash(key);
        if (hash == -1) {
            return Ref();
        }
    }
    PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
    PyDictEntry* entry = mp->ma_lookup(mp, key, hash);
    if (entry == nullptr) {
        return Ref();
    }
    return borrow(entry->me_value != nullptr ? entry->me_value : fallback);
}

}  // namespace zt

#include "fast/dict.hpp"

#include "fast/str_keys.hpp"
#include "fast/unicode.hpp"

namespace zt {
namespace fast {

namespace {

// The entry of the str `key` along the dict look-up's own probe sequence; at a free
// slot, or an entry equals_in_place cannot decide, nothing has run yet and the dict's
// own look-up takes over.
PyDictEntry* walk(PyDictObject* mp, PyObject* key, long hash) {
    const size_t mask = static_cast<size_t>(mp->ma_mask);
    size_t i = static_cast<size_t>(hash) & mask;
    for (size_t perturb = static_cast<size_t>(hash);; perturb >>= 5) {
        PyDictEntry* ep = &mp->ma_table[i & mask];
        if (ep->me_key == key) {
            return ep;
        }
        if (ep->me_key == nullptr) {
            break;
        }
        if (ep->me_value != nullptr && ep->me_hash == hash) {
            // The look-up's `entry key == ours`, after the identity test above.
            Maybe same = equals_in_place(ep->me_key, key);
            if (same.was_declined()) {
                break;
            }
            Ref answer = same.take();
            if (!answer || answer.get() == Py_True) {
                return answer ? ep : nullptr;
            }
        }
        i = (i << 2) + i + perturb + 1;
    }
    return mp->ma_lookup(mp, key, hash);
}

// `dict.get(key, fallback)` for an exact dict.
Ref exact_dict_get(PyObject* dict, PyObject* key, PyObject* fallback) {
    PyDictEntry* entry = exact_key_entry(dict, key);
    if (entry == nullptr) {
        return Ref();
    }
    return borrow(entry->me_value != nullptr ? entry->me_value : fallback);
}

}  // namespace

PyDictEntry* exact_key_entry(PyObject* dict, PyObject* key) {
    PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
    const long hash = dict_key_hash(key);
    if (hash == -1) {
        return nullptr;
    }
    if (on(Shortcut::dict_walk) && mp->ma_lookup != g_str_keys_lookup && g_str_keys_lookup != nullptr &&
        PyString_CheckExact(key)) {
        return walk(mp, key, hash);
    }
    return mp->ma_lookup(mp, key, hash);
}

Ref item(Obj o, Obj key) {
    if (!on(Shortcut::dict) || !o || !key || !PyDict_CheckExact(o.get())) {
        return zt::item(o, key);
    }
    PyDictEntry* entry = exact_key_entry(o, key);
    if (entry != nullptr && entry->me_value == nullptr) {
        Ref args = steal(PyTuple_Pack(1, key.get()));  // the key in a tuple of its own
        if (args) {
            PyErr_SetObject(PyExc_KeyError, args.get());
        }
        return Ref();
    }
    return borrow(entry != nullptr ? entry->me_value : nullptr);
}

Ref get(Obj mapping, PyObject* key) {
    if (on(Shortcut::dict) && mapping && PyDict_CheckExact(mapping.get())) {
        return exact_dict_get(mapping, key, Py_None);
    }
    return zt::get(mapping, key);
}

Ref get(Obj mapping, PyObject* key, Obj fallback) {
    if (on(Shortcut::dict) && mapping && fallback && PyDict_CheckExact(mapping.get())) {
        return exact_dict_get(mapping, key, fallback);
    }
    return zt::get(mapping, key, fallback);
}

Ref str_of_get(Obj mapping, PyObject* key, Obj fallback) { return fast::str(fast::get(mapping, key, fallback)); }

}  // namespace fast
}  // namespace zt

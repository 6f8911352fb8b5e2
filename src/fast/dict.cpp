#include "fast/dict.hpp"

#include "fast/unicode.hpp"

namespace zt {
namespace fast {

namespace {

// The look-up of dicts whose keys are all str: used as it is.
PyDictEntry* (*g_str_keys_lookup)(PyDictObject*, PyObject*, long) = nullptr;

enum class Walk { Found, Undecided, Failed };

// The probe sequence of the dict's look-up: slot hash & mask first, then
// i = 5 * i + perturb + 1 with perturb starting at the hash and shifted right by 5
// after each step. A free slot ends it (not there); deleted entries (no value) are
// passed over, as are entries of another hash.
Walk walk(PyDictObject* mp, PyObject* key, long hash, PyDictEntry** found) {
    const size_t mask = static_cast<size_t>(mp->ma_mask);
    PyDictEntry* const table = mp->ma_table;
    size_t i = static_cast<size_t>(hash) & mask;
    size_t perturb = static_cast<size_t>(hash);
    for (;;) {
        PyDictEntry* ep = &table[i & mask];
        if (ep->me_key == nullptr) {
            return Walk::Undecided;
        }
        if (ep->me_key == key) {
            *found = ep;
            return Walk::Found;
        }
        if (ep->me_value != nullptr && ep->me_hash == hash) {
            // The look-up's `entry key == ours` (PyObject_RichCompareBool, after the
            // identity test made above).
            Maybe same = equals_in_place(ep->me_key, key);
            if (same.was_declined()) {
                return Walk::Undecided;
            }
            Ref answer = same.take();
            if (!answer) {
                return Walk::Failed;
            }
            if (answer.get() == Py_True) {
                *found = ep;
                return Walk::Found;
            }
        }
        i = (i << 2) + i + perturb + 1;
        perturb >>= 5;
    }
}

}  // namespace

void init_dict() {
    PyObject* probe = PyDict_New();
    if (probe == nullptr) {
        PyErr_Clear();
        return;
    }
    g_str_keys_lookup = reinterpret_cast<PyDictObject*>(probe)->ma_lookup;
    Py_DECREF(probe);
}

PyDictEntry* str_keys_entry(PyObject* dict, PyObject* key) {
    PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
    if (g_str_keys_lookup == nullptr || mp->ma_lookup != g_str_keys_lookup || !PyString_CheckExact(key)) {
        return nullptr;
    }
    long hash = exact_key_hash(key);
    return hash == -1 ? nullptr : g_str_keys_lookup(mp, key, hash);
}

PyDictEntry* exact_dict_entry(PyObject* dict, PyObject* key, long hash) {
    PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
    if (on(Shortcut::dict_walk) && mp->ma_lookup != g_str_keys_lookup && g_str_keys_lookup != nullptr &&
        PyString_CheckExact(key)) {
        PyDictEntry* found = nullptr;
        switch (walk(mp, key, hash, &found)) {
            case Walk::Found:
                return found;
            case Walk::Failed:
                return nullptr;
            case Walk::Undecided:
                break;
        }
    }
    return mp->ma_lookup(mp, key, hash);
}

}  // namespace fast
}  // namespace zt

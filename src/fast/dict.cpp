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

}  // namespace fast
}  // namespace zt

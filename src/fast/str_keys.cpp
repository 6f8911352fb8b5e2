#include "fast/str_keys.hpp"

#include "runtime/ref.hpp"

namespace zt {
namespace fast {

DictLookup g_str_keys_lookup = nullptr;

bool init_str_keys() {
    g_str_keys_lookup = nullptr;
    Ref probe = steal(PyDict_New());
    if (!probe) {
        return false;
    }
    g_str_keys_lookup = reinterpret_cast<PyDictObject*>(probe.get())->ma_lookup;
    return true;
}

PyDictEntry* str_keys_entry(PyObject* dict, PyObject* key) {
    PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
    if (g_str_keys_lookup == nullptr || mp->ma_lookup != g_str_keys_lookup || !PyString_CheckExact(key)) {
        return nullptr;
    }
    long hash = dict_key_hash(key);
    return hash == -1 ? nullptr : g_str_keys_lookup(mp, key, hash);
}

}  // namespace fast
}  // namespace zt

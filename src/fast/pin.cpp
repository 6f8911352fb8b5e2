#include "fast/pin.hpp"

#include "fast/dict.hpp"
#include "runtime/namespace.hpp"

namespace zt {
namespace fast {

void Pin::take(PyObject* name, PyObject* member) {
    // Once, at initialisation; the pinned objects are kept for the process's lifetime.
    name_ = name;
    member_name_ = member;
    bound_ = PyDict_GetItem(module_dict(), name);
    // As attribute access finds it: a plain module's type has no descriptors of these names.
    members_ = member != nullptr && bound_ != nullptr && PyModule_CheckExact(bound_) ? PyModule_GetDict(bound_) : nullptr;
    member_ = members_ != nullptr ? str_keys_value(members_, member) : nullptr;
    if (member != nullptr && member_ == nullptr) {
        bound_ = nullptr;
    }
    Py_XINCREF(bound_);
    Py_XINCREF(member_);
}

bool DictSlot::look_up(PyObject* dict, PyObject* key, PyObject* value) {
    PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
    PyDictEntry* entry = str_keys_entry(dict, key);  // any other dict is taken as changed
    if (entry == nullptr || entry->me_value != value) {
        return false;
    }
    // The entry's own key object, kept so that no new object at its address passes
    // for it; for the process's lifetime, as the pins are (no Ref, whose destructor
    // would run after the interpreter is gone).
    PyObject* old_key = key_;
    Py_INCREF(entry->me_key);
    key_ = entry->me_key;
    dict_ = dict;
    table_ = mp->ma_table;
    mask_ = mp->ma_mask;
    lookup_ = mp->ma_lookup;
    entry_ = entry;
    Py_XDECREF(old_key);
    return true;
}

}  // namespace fast
}  // namespace zt

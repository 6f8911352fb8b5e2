#include "fast/pin.hpp"

#include "fast/dict.hpp"
#include "runtime/namespace.hpp"

namespace zt {
namespace fast {

namespace {
// A module's member as attribute access finds it: a plain module's type defines no
// descriptors of these names, so the module's dict decides. Null when missing, and
// when the dict holds keys other than str (its look-up could run code).
PyObject* module_member(PyObject* module, PyObject* member) {
    if (module == nullptr || !PyModule_CheckExact(module)) {
        return nullptr;
    }
    PyDictEntry* entry = str_keys_entry(PyModule_GetDict(module), member);
    return entry != nullptr ? entry->me_value : nullptr;
}
}  // namespace

void Pin::take(PyObject* name, PyObject* member) {
    // The pinned objects are kept for the process's lifetime, as the module is.
    PyObject* old_bound = bound_;
    PyObject* old_member = member_;
    name_ = name;
    member_name_ = member;
    bound_ = PyDict_GetItem(module_dict(), name);
    member_ = member != nullptr ? module_member(bound_, member) : nullptr;
    if (member != nullptr && member_ == nullptr) {
        bound_ = nullptr;
    }
    Py_XINCREF(bound_);
    Py_XINCREF(member_);
    Py_XDECREF(old_bound);
    Py_XDECREF(old_member);
}

bool DictSlot::look_up(PyObject* dict, PyObject* key, PyObject* value) {
    PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
    // Only a dict of str keys only is looked up: its look-up compares bytes and runs
    // no code. Any other dict (a colliding key of another type, whose __eq__ the
    // look-up would run, and in another order than the general path's own
    // look-ups) is taken as changed, and the general path reads it.
    PyDictEntry* entry = str_keys_entry(dict, key);
    if (entry == nullptr || entry->me_value != value) {
        return false;
    }
    // The entry's own key object (the dict's key equals ours, but need not be the
    // same object), kept alive so that the test above cannot mistake a new object at
    // its address for it (for the process's lifetime, as the pins are: no owning
    // reference here, whose destructor would run after the interpreter is gone). The
    // old key is released last; an exact str's release runs no code.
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

bool Pin::member_holds() const {
    return PyModule_CheckExact(bound_) && member_slot_.maps(PyModule_GetDict(bound_), member_name_, member_);
}

}  // namespace fast
}  // namespace zt

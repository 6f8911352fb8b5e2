#include "fast/pin.hpp"

#include "fast/dict.hpp"
#include "runtime/namespace.hpp"

namespace zt {
namespace fast {

namespace {
// A module's member as attribute access finds it: a plain module's type defines no
// descriptors of these names, so the module's dict decides. Null when missing.
PyObject* module_member(PyObject* module, PyObject* member) {
    if (module == nullptr || !PyModule_CheckExact(module)) {
        return nullptr;
    }
    return PyDict_GetItem(PyModule_GetDict(module), member);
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
    if (PyDict_GetItem(dict, key) != value) {
        return false;
    }
    // Remembered only where the look-up runs no code: a dict of str keys only.
    PyDictEntry* entry = str_keys_entry(dict, key);
    if (entry != nullptr && entry->me_key != nullptr && entry->me_value == value) {
        // The entry's own key object (the dict's key equals ours, but need not be
        // the same object), kept alive so that the test above cannot mistake a
        // new object at its address for it.
        PyObject* old_key = key_;
        Py_INCREF(entry->me_key);
        key_ = entry->me_key;
        Py_XDECREF(old_key);
        dict_ = dict;
        table_ = mp->ma_table;
        mask_ = mp->ma_mask;
        entry_ = entry;
    }
    return true;
}

bool Pin::member_holds() const {
    return PyModule_CheckExact(bound_) && member_slot_.maps(PyModule_GetDict(bound_), member_name_, member_);
}

}  // namespace fast
}  // namespace zt

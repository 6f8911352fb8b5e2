#include "fast/pin.hpp"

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

bool Pin::holds() const {
    if (bound_ == nullptr || PyDict_GetItem(module_dict(), name_) != bound_) {
        return false;
    }
    return member_name_ == nullptr || module_member(bound_, member_name_) == member_;
}

}  // namespace fast
}  // namespace zt

// Guards of the fast paths: the objects that names of the namespace were bound to
// at initialisation.
//
// A fast path stands in for a name (`utc2local`) or for a member of a module bound
// to a name (`time.strptime`). It is taken only while the namespace still holds the
// very object remembered at initialisation, and the module still holds the same
// member: rebinding either sends every call through the general path.
//
// Soundness, by kind of fault:
// - borrowed across code: none; a check runs no code at all (dicts of str keys only).
// - paired kept values: a slot's key, table and entry are set together before the old
//   key (an exact str, whose release runs no code) is released.
// - skipped reads: a namespace look-up is skipped only where it could run no code,
//   so nobody sees it skipped (see DictSlot).
// - pins: a pin covers one name or one module member; what the pinned object looks up
//   itself is the business of the pin's user (fast/stamp.cpp pins what time.strptime
//   looks up; fast/picture.cpp stands in only for C functions and the module's own).
#pragma once

#include <Python.h>

#include "runtime/namespace.hpp"

namespace zt {
namespace fast {

// Where a dict held a key when it was last looked up. While the dict's table is the
// same block of the same size, and the entry there still holds that very key object
// (kept alive here) with a given value, the dict maps the key to that value (a dict
// holds each key once), so a test reads that entry and nothing else; any other case
// looks the key up again. Only for dicts whose keys are all str, while they are: their
// look-up runs no code, so skipping it is seen by nobody. A dict that holds another
// key (whose __eq__ a look-up would run) never maps, and the general path makes the
// look-ups itself, in its own order.
class DictSlot {
public:
    constexpr DictSlot() = default;

    // Whether `dict[key]` is `value` (no exception is left set).
    bool maps(PyObject* dict, PyObject* key, PyObject* value) {
        PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
        return (entry_ != nullptr && dict == dict_ && mp->ma_table == table_ && mp->ma_mask == mask_ &&
                mp->ma_lookup == lookup_ && entry_->me_key == key_ && entry_->me_value == value) ||
               look_up(dict, key, value);
    }

private:
    bool look_up(PyObject* dict, PyObject* key, PyObject* value);

    PyObject* dict_ = nullptr;
    PyObject* key_ = nullptr;  // owned
    PyDictEntry* table_ = nullptr;
    Py_ssize_t mask_ = 0;
    PyDictEntry* (*lookup_)(PyDictObject*, PyObject*, long) = nullptr;  // the look-up of str keys only
    PyDictEntry* entry_ = nullptr;
};

class Pin {
public:
    constexpr Pin() = default;

    // At initialisation, once the name is bound: remembers the object bound to
    // `name` and, when `member` is given, that module's member `member`. A name
    // that is unbound, or a member that is missing or not read from a plain module,
    // leaves the pin empty, which never holds.
    void take(PyObject* name, PyObject* member = nullptr);

    // Whether the namespace and the module still hold the remembered objects.
    bool holds() const {
        if (bound_ == nullptr || !bound_slot_.maps(module_dict(), name_, bound_)) {
            return false;
        }
        return member_name_ == nullptr || member_holds();
    }

    // The remembered object (the member, if one was pinned); borrowed, or null.
    PyObject* value() const { return member_name_ != nullptr ? member_ : bound_; }

    // The object bound to the name (the module, when a member was pinned); borrowed, or null.
    PyObject* module() const { return bound_; }

private:
    bool member_holds() const;

    PyObject* name_ = nullptr;
    PyObject* bound_ = nullptr;
    PyObject* member_name_ = nullptr;
    PyObject* member_ = nullptr;
    mutable DictSlot bound_slot_;
    mutable DictSlot member_slot_;
};

}  // namespace fast
}  // namespace zt

// Guards of the fast paths: the objects that names of the namespace were bound to at
// initialisation. A fast path that stands in for a name (`utc2local`) or a module's
// member (`time.strptime`) is taken only while both still hold those very objects.
//
// Soundness, by kind of fault:
// - borrowed across code: none; a check runs no code (it reads dicts of str keys only).
// - paired kept values: a slot's key is replaced (the old one an exact str, whose release
//   runs no code) before its table and entry are set; no code runs in between.
// - skipped reads: a namespace look-up is skipped only where it could run no code.
// - pins: one name or one member, taken only when its user's proof shows that the
//   object is the interpreter's own (or the module's); what the pinned object looks up
//   itself is pinned by the pin's user (stamp.cpp; picture.cpp stands in only for the
//   interpreter's own MD5 constructor, which looks nothing up).
#pragma once

#include <Python.h>

#include "runtime/namespace.hpp"

namespace zt {
namespace fast {

// A reference the fast floor keeps for the rest of the process (a pinned object, a key
// it compares by identity): kept when it is set, released only when another takes its
// place, never at exit (a Ref held in a static would be released by the C++ runtime's
// exit, after the interpreter is gone).
class Immortal {
public:
    Immortal() = default;
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    // Keeps `o` (or nothing, when null) in place of what was kept, which is released
    // once `o` is in place (it may be an exact str, whose release runs no code).
    void keep(PyObject* o) {
        PyObject* old = object_;
        // By hand: this handle is the owner for the process's lifetime (see above).
        Py_XINCREF(o);
        object_ = o;
        Py_XDECREF(old);  // by hand, as the keep above
    }

    PyObject* get() const { return object_; }

private:
    PyObject* object_ = nullptr;
};

// Where a dict held a key when it was last looked up. While the dict's table is the
// same block of the same size and look-up, and the entry there still holds that very
// key object (kept alive here) with a given value, the dict maps the key to that value
// (it holds each key once); else the key is looked up again. Only for dicts of str keys
// alone: a dict that holds another key (whose __eq__ a look-up would run) never maps.
class DictSlot {
public:
    // Whether `dict[key]` is `value` (no exception is left set).
    bool maps(PyObject* dict, PyObject* key, PyObject* value) {
        PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
        return (entry_ != nullptr && dict == dict_ && mp->ma_table == table_ && mp->ma_mask == mask_ &&
                mp->ma_lookup == lookup_ && entry_->me_key == key_.get() && entry_->me_value == value) ||
               look_up(dict, key, value);
    }

private:
    bool look_up(PyObject* dict, PyObject* key, PyObject* value);

    PyObject* dict_ = nullptr;
    Immortal key_;
    PyDictEntry* table_ = nullptr;
    Py_ssize_t mask_ = 0;
    PyDictEntry* (*lookup_)(PyDictObject*, PyObject*, long) = nullptr;  // the look-up of str keys only
    PyDictEntry* entry_ = nullptr;
};

class Pin {
public:
    // Whether `object` (the module's `member`, or else `bound` itself, what `name` is
    // bound to) is what the shortcut stands in for: the interpreter's own function, the
    // module's own. Runs no code.
    using Proof = bool (*)(PyObject* bound, PyObject* object);

    // At initialisation: remembers the object bound to `name` and, when `member` is
    // given, that plain module's member, in place of what it remembered. When either is
    // missing, or `proof` does not hold of it, the pin never holds: a shortcut that
    // stands in for something else than what it proved declines for good.
    void take(PyObject* name, PyObject* member, Proof proof);

    // Whether the namespace and the module still hold the remembered objects.
    bool holds() const {
        if (bound_.get() == nullptr || !bound_slot_.maps(module_dict(), name_, bound_.get())) {
            return false;
        }
        return member_name_ == nullptr || member_slot_.maps(members_, member_name_, member_.get());
    }

    // The remembered object (the member, if one was pinned); borrowed, or null.
    PyObject* value() const { return member_name_ != nullptr ? member_.get() : bound_.get(); }

    // The object bound to the name (the module, when a member was pinned); borrowed, or null.
    PyObject* module() const { return bound_.get(); }

private:
    PyObject* name_ = nullptr;  // a constant text (runtime/constants.hpp), as member_name_
    Immortal bound_;
    PyObject* member_name_ = nullptr;
    Immortal member_;
    // The plain module's dict, read when the pin is taken: a module keeps its dict for
    // its lifetime (its `__dict__` can't be rebound, nor its type changed).
    PyObject* members_ = nullptr;
    mutable DictSlot bound_slot_;
    mutable DictSlot member_slot_;
};

// Proofs for Pin::take.
// The host's objects (config): what is bound, whatever it is, since the shortcut calls it.
inline bool host_object(PyObject*, PyObject*) { return true; }
// One of the module's own functions (a name bound by initialisation itself).
bool module_function(PyObject*, PyObject* object);

// Whether `f` is a built-in function of a module (bound to no object; which module is
// for the caller to prove) whose C definition is named `name` and takes its arguments
// as `flags` say. No Python code can make one, nor rename it.
bool builtin_function_named(PyObject* f, const char* name, int flags);

// Whether `a` and `b` lie in the same loaded object: the interpreter, or one of its
// extension modules.
bool same_loaded_object(const void* a, const void* b);

}  // namespace fast
}  // namespace zt

// Attribute reads and settings without the steps of the interpreter's look-up that
// are made only to be undone.
//
// An attribute that a type answers through a Python-level `__getattr__` (the host's
// settings sections) is recognised by the same look-ups, in the same order, that the
// interpreter makes for it, and answered as the interpreter would answer: when the
// type's attribute slot is the interpreter's `__getattr__` hook, `__getattribute__`
// is the generic one, the name is not on the type and not in the instance dict, the
// generic look-up is known to fail, so the type's `__getattr__` is called at once,
// without making and clearing the AttributeError of the failed look-up. Every other
// object, type and name goes through PyObject_GetAttr. Old-style instances never
// qualify (their type has an attribute slot of its own).
//
// Soundness, by kind of fault:
// - borrowed across code: none; each object a look-up finds is owned before the next
//   look-up (an instance dict's colliding key runs its __eq__ there, as in the
//   interpreter's own look-up); set_attr owns the instance dict across the setting.
// - paired kept values: none (Fields keeps each value it may hand back on its own).
// - skipped reads: only the failed generic look-up before `__getattr__`, which no
//   class can see (and the read-backs of an object nobody else holds, Fields); the
//   look-ups themselves are the interpreter's, in its order. new_instance skips only
//   the bound `__init__` and the argument tuple of a class whose metaclass, `__new__`
//   and `__init__` are the interpreter's and the module's own; append only an exact
//   list's own `append`.
// - pins: none; every decision is made afresh from the type at each use, or (Fields)
//   holds while the type's version tag is the one it was taken under.
#pragma once

#include <Python.h>

#include "fast/call_depth.hpp"
#include "fast/ledger.hpp"
#include "runtime/constants.hpp"
#include "runtime/function.hpp"
#include "runtime/ops.hpp"
#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// At initialisation: finds the interpreter's `__getattr__` hook (the attribute slot
// of a class that defines `__getattr__`) and its init slot (that of a class that
// defines `__init__`). Until then every read and construction takes the general path;
// false with the error when a probe could not be made.
bool init_attr();

// Not a Maybe: a look-up says which of its ends it reached (the picture step reads that
// before the attribute is made); Declined says what a declined Maybe says.
enum class AttrFound {
    Declined,  // anything else: PyObject_GetAttr decides
    Value,     // the instance dict's value, which is the attribute
    Method,    // a plain function of the type: the attribute is its bound method
    Missing,   // the generic look-up fails: the type's `__getattr__` answers
    Absent,    // the generic look-up fails and nothing answers: its AttributeError
};

struct AttrLookup {
    AttrFound found = AttrFound::Declined;
    Ref object;  // the value, the function or the type's `__getattr__` (owned), else empty
};

// The look-ups that PyObject_GetAttr makes for `o.name` (an exact str name) on an object
// whose type looks attributes up generically or through the `__getattr__` hook, in its
// order, up to where they end; Declined for any other object, type or name.
AttrLookup look_up_attr(PyObject* o, PyObject* name);

// `o.name` as that look-up ends: the value, the bound method, `__getattr__`'s answer or
// the generic look-up's AttributeError; PyObject_GetAttr's answer when it declined.
Ref attr_found(AttrLookup& found, PyObject* o, PyObject* name);

// Out of line, in attr.cpp: one copy for the many places a tile takes these (README.md).

// fast: `o.name = value` (true, or false with the exception). For an object whose
// type sets attributes generically and has no attribute of that name itself (so no
// descriptor decides), and which has its instance dict: the dict's item, as the
// generic setting stores it; the name must be interned, as PyObject_SetAttr makes it.
bool set_attr(Obj o, PyObject* name, Obj value);

// fast: `o.name`. Taken on the settings path (host.cpp), where sections answer through
// `__getattr__`; for the objects other reads meet (tiles, responses, clients, modules)
// the generic look-up is what this one does, so those reads stay general.
Ref attr(Obj o, PyObject* name);

// Whether `f` is one of the module's functions that takes exactly `nargs` parameters
// (a NoArgs one none, a OneArg one one): a call of it with `nargs` positional arguments
// cannot fail in its argument checks, and run_function may run its impl on them as
// they are.
inline bool takes_exactly(PyObject* f, int nargs) {
    const FunctionSpec* s = definition_of(f);
    return s != nullptr && s->nparams == nargs;
}

// fast: `cls(arg)`. For a class made by `type` whose instances come from object's
// __new__ and whose `__init__` is the module's own function `own_init`: the instance
// made as the type's call makes it, and its `__init__` run without the bound method
// and the argument tuple, inside the three recursion checks of the calls it replaces
// (the class's, the bound method's, the function's). Any other class is called as it
// is.
Ref new_instance(Obj cls, Obj arg, const FunctionSpec& own_init);

// At initialisation: the class `cls`, which the module made with its own `own_init` as
// `__init__`, gets an init slot of the module's that does exactly what the interpreter's
// does (it looks `__init__` up on the instance's type, binds it and calls the bound
// method) and tells the steps of `own_init` (Fields) that nobody else holds the instance:
// the slot is reached from the type's call alone, on the instance that object's __new__
// has just made. A class that gets `__init__` assigned gets the interpreter's slot back
// from the interpreter; subclasses have the interpreter's.
void mark_fresh_instances(Obj cls, const FunctionSpec& own_init);

// fast: `m = items.append` now, `m(item)` later, as `items.append(f(...))` reads and
// calls it. An exact list's `append` is its type's own, which nobody can change or see
// read: it is not read, and the item is appended inside the recursion check of the
// method's call. Anything else has its `append` read now and called later.
class AppendStep {
public:
    explicit AppendStep(Obj items)
        : list_(on(Shortcut::append) && items && PyList_CheckExact(items.get()) ? borrow(items.get()) : Ref()),
          method_(list_ ? Ref() : zt::attr(items, K.append)) {}
    AppendStep(const AppendStep&) = delete;
    AppendStep& operator=(const AppendStep&) = delete;

    // False with the attribute read's exception.
    explicit operator bool() const { return list_ || method_; }

    // True, or false with the exception.
    bool operator()(Obj item) {
        if (!list_ || !item) {
            return bool(zt::call(method_, item));
        }
        return bool(steal(within_call_levels(1, [&]() -> PyObject* {
            if (PyList_Append(list_.get(), item.get()) < 0) {
                return nullptr;
            }
            Py_RETURN_NONE;
        })));
    }

private:
    Ref list_;    // the exact list, when its own append serves
    Ref method_;  // else its `append`
};

// The attributes that the steps of a constructor set on its object: the ones they read
// back after setting them (at most kMaxReadBack), and every other name they set or read
// on it. Null-terminated lists of the slots of K. The last class found plain for them
// (Fields below) is kept here with its version tag.
struct FieldList {
    static constexpr int kMaxReadBack = 4;
    static constexpr int kMaxNames = 24;
    PyObject* const* read_back[kMaxReadBack + 1];
    PyObject* const* others[kMaxNames + 1];
    PyTypeObject* plain_class;
    unsigned int plain_tag;
};

// fast: `o.name = value` by a constructor's own steps, and `o.name` where a step reads
// back what it set (a read-back field: the index of its name in `list.read_back`). Every
// read gives what `o.name` gives.
// - While the object's class is plain and stays so, the read is the instance dict's item,
//   which is what the generic look-up finds. Plain: instances come from object's
//   __new__, attributes are got and set generically, the class (with its bases) defines
//   none of the list's names, its `__init__` is the module's own `own_init` and its
//   `method_name` the module's own `own_method`. "Stays so" is the class's version tag,
//   which the interpreter renews whenever the class or one of its bases is changed
//   (and Py_TYPE(o) is still that class).
// - While, besides, the object was made by new_instance for these very steps, nobody but
//   the module holds it: no plugin code could reach it before (as it can one made by
//   `__new__` and then initialised, or initialised again), and the plain class hands it
//   to no code of the plugin's. A read-back is then not read at all: it is the value the
//   step set. (The collector's lists of referrers are the one way left to it; they are
//   the interpreter's internals.)
// Once the class is found changed, every later read is `o.name` as it stands.
class Fields {
public:
    Fields(Obj o, FieldList& list, const FunctionSpec& own_init, PyObject* method_name,
           const FunctionSpec& own_method);
    Fields(const Fields&) = delete;
    Fields& operator=(const Fields&) = delete;

    Obj object() const { return o_; }

    // `o.name = value` (fast::set_attr): true, or false with the exception.
    bool set(PyObject* name, Obj value) { return fast::set_attr(o_, name, value); }

    // The same for the read-back field `field`, which keeps the value while the object
    // is fresh.
    bool set(int field, Obj value) {
        if (!fast::set_attr(o_, *list_.read_back[field], value)) {
            return false;
        }
        if (fresh_) {
            kept_[field] = borrow(value.get());
        }
        return true;
    }

    // `o.name` of the read-back field `field`.
    Ref get(int field) {
        if (fresh_ && kept_[field] && plain_now()) {
            return borrow(kept_[field].get());
        }
        return read(field);
    }

    // `o.name[key]` of the read-back field `field`, where the steps stored `stored` at
    // `key` of the value they set.
    Ref item(int field, PyObject* key, Obj stored) {
        if (fresh_ && kept_[field] && plain_now()) {
            return borrow(stored.get());
        }
        return read_item(field, key);
    }

private:
    // Whether the class is the plain one still; once it is not, forgets it and what it
    // kept.
    bool plain_now() {
        if (class_ != nullptr && Py_TYPE(o_) == class_ && PyType_HasFeature(class_, Py_TPFLAGS_VALID_VERSION_TAG) &&
            class_->tp_version_tag == tag_) {
            return true;
        }
        return forget();
    }
    bool forget();
    Ref read(int field);
    Ref read_item(int field, PyObject* key);

    PyObject* o_;
    const FieldList& list_;
    PyTypeObject* class_ = nullptr;  // the plain class, while it stays so
    unsigned int tag_ = 0;
    bool fresh_ = false;
    Ref kept_[FieldList::kMaxReadBack];
};

}  // namespace fast
}  // namespace zt

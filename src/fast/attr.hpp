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
// - paired kept values: none kept.
// - skipped reads: only the failed generic look-up before `__getattr__`, which no
//   class can see (and those reads_unseen allows); the look-ups themselves are the
//   interpreter's, in its order. new_instance skips only the bound `__init__` and
//   the argument tuple of a class whose metaclass, `__new__` and `__init__` are the
//   interpreter's and the module's own; append only an exact list's own `append`.
// - pins: none; every decision is made afresh from the type at each use.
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
// defines `__init__`). Until then, and if that fails, every read and construction
// takes the general path.
void init_attr();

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

// The former names, which picture.cpp still uses; they go once it uses those above.
namespace detail {
using Found = AttrFound;
using Lookup = AttrLookup;
using fast::attr_found;
inline AttrLookup look_up(PyObject* o, PyObject* name) { return look_up_attr(o, name); }
}  // namespace detail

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

// Whether a read of `o.name` (for each of `names`) may be skipped where the module's
// own step has just stored or read it: `o` is built by the module alone and nobody can
// see the read. Its type makes instances with object's __new__, gets and sets
// attributes generically and defines none of `names`, so a read gives the instance
// dict's value; its `__init__` is the module's own `own_init` and the method
// `method_name` the module's own `own_method`, so no plugin code holds the instance or
// runs on it meanwhile. (A subclass that overrides any of these, and any other
// class, makes every read.)
bool reads_unseen(Obj o, const FunctionSpec& own_init, PyObject* method_name, const FunctionSpec& own_method,
                  std::initializer_list<PyObject*> names);

}  // namespace fast
}  // namespace zt

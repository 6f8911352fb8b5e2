#include "fast/attr.hpp"

#include <utility>

#include "fast/call_depth.hpp"
#include "fast/dict.hpp"
#include "runtime/constants.hpp"
#include "runtime/function.hpp"

namespace zt {
namespace fast {

namespace {

// The interpreter's attribute slot of classes that define `__getattr__`: it runs
// the type's `__getattribute__` (the generic look-up when that is object's own)
// and, on an AttributeError, clears it and calls `__getattr__(o, name)`.
getattrofunc g_getattr_hook = nullptr;

// The test the hook makes before it takes the generic look-up.
bool is_generic_getattribute(PyObject* getattribute) {
    return getattribute == nullptr ||
           (Py_TYPE(getattribute) == &PyWrapperDescr_Type &&
            reinterpret_cast<PyWrapperDescrObject*>(getattribute)->d_wrapped ==
                reinterpret_cast<void*>(PyObject_GenericGetAttr));
}

// Functions whose binding is PyMethod_New(function, o, type(o)): the
// interpreter's and ours. Neither is a data descriptor.
bool is_plain_function(PyObject* descr) { return PyFunction_Check(descr) || definition_of(descr) != nullptr; }

// The interpreter's init slot of classes that define `__init__`: it looks `__init__`
// up on the instance's type, binds it and calls the bound method.
initproc g_init_slot = nullptr;

// The object new_instance or fresh_init has just made or been given fresh, until the
// steps run on it take the mark (Fields). Any other steps that start meanwhile (code
// that runs while the arguments are matched) take the mark away from it: they find
// another object and decline.
PyObject* g_made_here = nullptr;

// The `__init__` of the class whose init slot is fresh_init.
const FunctionSpec* g_fresh_init = nullptr;

// The interpreter's init slot, as it reads: `type(self).__init__` looked up and bound,
// the bound method called, and anything but None refused. When it is reached from the
// type's call of a class whose instances come from object's __new__, and finds the
// module's own `__init__`, the instance is fresh.
int fresh_init(PyObject* self, PyObject* args, PyObject* kwds) {
    PyTypeObject* type = Py_TYPE(self);
    Ref init = borrow(_PyType_Lookup(type, K.__init__));
    if (!init) {
        PyErr_SetObject(PyExc_AttributeError, K.__init__);
        return -1;
    }
    descrgetfunc get = Py_TYPE(init.get())->tp_descr_get;
    Ref method = get != nullptr ? steal(get(init.get(), self, reinterpret_cast<PyObject*>(type))) : borrow(init.get());
    if (!method) {
        return -1;
    }
    if (type->tp_new == PyBaseObject_Type.tp_new && definition_of(init.get()) == g_fresh_init) {
        g_made_here = self;
    }
    Ref result = steal(PyObject_Call(method.get(), args, kwds));
    g_made_here = nullptr;
    if (!result) {
        return -1;
    }
    if (result.get() != Py_None) {
        PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'", Py_TYPE(result.get())->tp_name);
        return -1;
    }
    return 0;
}

// The slot (`field`) that the interpreter gives a subclass of object with one name set
// (to None) in its namespace, read from such a class, which is dropped afterwards (the
// collector frees it): left as it is when type() made something else; false with the
// error when the class could not be made.
template <class Slot>
bool probe_slot(PyObject* name, Slot PyTypeObject::*field, Slot& slot) {
    Ref probe = zt::call(reinterpret_cast<PyObject*>(&PyType_Type), K.getattr_hook_probe,
                         tuple(reinterpret_cast<PyObject*>(&PyBaseObject_Type)),
                         keywords({{name, Py_None}, {K.__module__, K.module_name}}));
    if (!probe) {
        return false;
    }
    if (PyType_Check(probe.get())) {
        slot = reinterpret_cast<PyTypeObject*>(probe.get())->*field;
    }
    return true;
}

}  // namespace

bool init_attr() {
    // A class that defines `__getattr__` gets the hook as its attribute slot, one that
    // defines `__init__` the init slot; neither slot is ever called here.
    g_getattr_hook = nullptr;
    g_init_slot = nullptr;
    return probe_slot(K.__getattr__, &PyTypeObject::tp_getattro, g_getattr_hook) &&
           probe_slot(K.__init__, &PyTypeObject::tp_init, g_init_slot);
}

[[gnu::cold]] void mark_fresh_instances(Obj cls, const FunctionSpec& own_init) {
    if (!on(Shortcut::read_back) || !cls || !PyType_CheckExact(cls.get()) || g_init_slot == nullptr) {
        return;
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls.get());
    PyObject* init = _PyType_Lookup(type, K.__init__);
    if (type->tp_init != g_init_slot || init == nullptr || definition_of(init) != &own_init) {
        return;
    }
    g_fresh_init = &own_init;
    type->tp_init = fresh_init;
}

bool set_attr(Obj o, PyObject* name, Obj value) {
    if (on(Shortcut::set_attr) && o && value && PyString_CheckExact(name) && PyString_CHECK_INTERNED(name) &&
        Py_TYPE(o.get())->tp_setattro == PyObject_GenericSetAttr) {
        PyObject** dict = _PyObject_GetDictPtr(o);
        if (dict != nullptr && *dict != nullptr && _PyType_Lookup(Py_TYPE(o.get()), name) == nullptr) {
            Ref held = borrow(*dict);  // setting can free the old value, whose code could drop the dict
            return PyDict_SetItem(held.get(), name, value) == 0;
        }
    }
    return zt::set_attr(o, name, value);
}

Ref attr(Obj o, PyObject* name) {
    if (!on(Shortcut::attr)) {
        return zt::attr(o, name);
    }
    if (!o) {
        return Ref();
    }
    AttrLookup found = look_up_attr(o, name);
    return attr_found(found, o, name);
}

Ref new_instance(Obj cls, Obj arg, const FunctionSpec& own_init) {
    if (!on(Shortcut::new_instance) || !cls || !arg || g_init_slot == nullptr || !PyType_CheckExact(cls.get())) {
        return zt::call(cls, arg);
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls.get());
    // type's call: tp_new, then tp_init of the instance's type. object's __new__
    // accepts the argument because __init__ is overridden, and allocates; the init
    // slot looks `__init__` up on the type, binds it and calls it.
    if (type->tp_new != PyBaseObject_Type.tp_new || (type->tp_init != g_init_slot && type->tp_init != fresh_init) ||
        type->tp_alloc != PyType_GenericAlloc || (type->tp_flags & Py_TPFLAGS_IS_ABSTRACT) != 0) {
        return zt::call(cls, arg);
    }
    // A type's look-up runs no code (its dict holds str keys only).
    Ref init = borrow(_PyType_Lookup(type, K.__init__));
    if (!init || definition_of(init.get()) != &own_init || !takes_exactly(init.get(), 2)) {
        return zt::call(cls, arg);
    }
    return steal(within_call_levels(3, [&]() -> PyObject* {
        Ref instance = steal(type->tp_alloc(type, 0));
        if (!instance) {
            return nullptr;
        }
        PyObject* argv[2] = {instance.get(), arg.get()};
        g_made_here = instance.get();
        Ref result = steal(run_function(init.get(), argv));
        g_made_here = nullptr;
        if (!result) {
            return nullptr;
        }
        return instance.release();  // the module's __init__ returns None, as the slot demands
    }));
}

namespace {

// Whether `type` is plain for `list` (attr.hpp), with a valid version tag to hold it by.
// Type look-ups run no code: a type's dict holds str keys only; they also give the type
// a version tag when it has none.
[[gnu::cold]] bool is_plain(PyTypeObject* type, const FieldList& list, const FunctionSpec& own_init, PyObject* method_name,
              const FunctionSpec& own_method) {
    if (type->tp_new != PyBaseObject_Type.tp_new || type->tp_getattro != PyObject_GenericGetAttr ||
        type->tp_setattro != PyObject_GenericSetAttr || type->tp_dict == nullptr || type->tp_dictoffset == 0) {
        return false;
    }
    PyObject* init = _PyType_Lookup(type, K.__init__);
    PyObject* method = _PyType_Lookup(type, method_name);
    if (init == nullptr || method == nullptr || definition_of(init) != &own_init ||
        definition_of(method) != &own_method) {
        return false;
    }
    for (PyObject* const* const* names : {list.read_back, list.others}) {
        for (; *names != nullptr; ++names) {
            if (_PyType_Lookup(type, **names) != nullptr) {
                return false;
            }
        }
    }
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG);
}

}  // namespace

Fields::Fields(Obj o, FieldList& list, const FunctionSpec& own_init, PyObject* method_name,
               const FunctionSpec& own_method)
    : o_(o.get()), list_(list) {
    // The mark of new_instance or fresh_init is taken by the steps they start, and by
    // nothing else.
    fresh_ = o_ == g_made_here && o_ != nullptr;
    g_made_here = nullptr;
    if (!on(Shortcut::read_back) || o_ == nullptr) {
        fresh_ = false;
        return;
    }
    PyTypeObject* type = Py_TYPE(o_);
    const bool known = type == list.plain_class && PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) &&
                       type->tp_version_tag == list.plain_tag;
    if (!known) {
        if (!is_plain(type, list, own_init, method_name, own_method)) {
            fresh_ = false;
            return;
        }
        list.plain_class = type;
        list.plain_tag = type->tp_version_tag;
    }
    class_ = type;
    tag_ = type->tp_version_tag;
}

[[gnu::cold]] bool Fields::forget() {
    // Changed (or never plain): plugin code may have held the object meanwhile, through
    // the class.
    class_ = nullptr;
    fresh_ = false;
    for (Ref& kept : kept_) {
        kept = Ref();
    }
    return false;
}

Ref Fields::read(int field) {
    PyObject* name = *list_.read_back[field];
    if (!plain_now()) {
        return fast::attr(o_, name);
    }
    // The generic look-up: the class has no attribute of that name, so the instance
    // dict's item, else the look-up's own AttributeError. The dict is owned across the
    // look-up, whose colliding key's __eq__ could replace it.
    PyObject** slot = _PyObject_GetDictPtr(o_);
    if (slot != nullptr && *slot != nullptr) {
        Ref dict = borrow(*slot);
        PyObject* value = PyDict_GetItem(dict.get(), name);
        if (value != nullptr) {
            return borrow(value);
        }
    }
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '%.400s'", Py_TYPE(o_)->tp_name,
                 PyString_AS_STRING(name));
    return Ref();
}

Ref Fields::read_item(int field, PyObject* key) { return fast::item(read(field), key); }

// The look-ups of PyObject_GetAttr for the two slots below, in their order: the
// hook's `__getattr__` and `__getattribute__`, then the generic look-up's name on
// the type and in the instance dict. Each object found is owned before the next
// look-up, which can run a colliding key's `__eq__`.
AttrLookup look_up_attr(PyObject* o, PyObject* name) {
    AttrLookup result;
    PyTypeObject* type = Py_TYPE(o);
    if (!PyString_CheckExact(name) || type->tp_dict == nullptr || o == Py_None) {
        return result;
    }
    Ref getattr;
    if (type->tp_getattro == g_getattr_hook && g_getattr_hook != nullptr) {
        getattr = borrow(_PyType_Lookup(type, K.__getattr__));
        if (!getattr || !is_generic_getattribute(_PyType_Lookup(type, K.__getattribute__))) {
            return result;
        }
    } else if (type->tp_getattro != PyObject_GenericGetAttr) {
        return result;
    }
    Ref descr = borrow(_PyType_Lookup(type, name));
    if (descr && !is_plain_function(descr.get())) {
        return result;  // a data descriptor, a class attribute, ...: the general path
    }
    PyObject** dict_slot = _PyObject_GetDictPtr(o);
    if (dict_slot != nullptr && *dict_slot != nullptr) {
        Ref dict = borrow(*dict_slot);
        PyObject* value = PyDict_GetItem(dict.get(), name);
        if (value != nullptr) {
            result.found = AttrFound::Value;
            result.object = borrow(value);
            return result;
        }
    }
    if (descr) {
        result.found = AttrFound::Method;
        result.object = std::move(descr);
    } else if (getattr) {
        result.found = AttrFound::Missing;
        result.object = std::move(getattr);
    } else {
        result.found = AttrFound::Absent;
    }
    return result;
}

namespace {

// `getattr(o, name)` for a Missing look-up: the type's `__getattr__` called as the
// interpreter's hook calls it.
Ref call_getattr(PyObject* getattr, PyObject* o, PyObject* name) {
    if (PyFunction_Check(getattr)) {
        // The hook binds it and calls the bound method: that call, then the
        // function's.
        Ref args = tuple(o, name);
        if (!args) {
            return args;
        }
        return steal(within_call_levels(1, [&] { return PyObject_Call(getattr, args.get(), nullptr); }));
    }
    // Anything else exactly as the hook does it: bound through its own
    // `__get__`, if any, and called with the name.
    Ref bound = borrow(getattr);
    descrgetfunc get = Py_TYPE(getattr)->tp_descr_get;
    if (get != nullptr) {
        bound = steal(get(getattr, o, reinterpret_cast<PyObject*>(Py_TYPE(o))));
        if (!bound) {
            return bound;
        }
    }
    return steal(PyObject_CallFunctionObjArgs(bound.get(), name, nullptr));
}

}  // namespace

Ref attr_found(AttrLookup& found, PyObject* o, PyObject* name) {
    switch (found.found) {
        case AttrFound::Value:
            return std::move(found.object);
        case AttrFound::Method:
            return steal(PyMethod_New(found.object.get(), o, reinterpret_cast<PyObject*>(Py_TYPE(o))));
        case AttrFound::Missing:
            return call_getattr(found.object.get(), o, name);
        case AttrFound::Absent:
            // The generic look-up's own text.
            PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '%.400s'", Py_TYPE(o)->tp_name,
                         PyString_AS_STRING(name));
            return Ref();
        case AttrFound::Declined:
            break;
    }
    return steal(PyObject_GetAttr(o, name));
}

}  // namespace fast
}  // namespace zt

#include "runtime/function.hpp"

#include <structmember.h>

#include <cstdio>
#include <utility>

#include "runtime/constants.hpp"
#include "runtime/module_call.hpp"
#include "runtime/ops.hpp"
#include "runtime/traceback.hpp"

namespace zt {

namespace {

// Owns a reference to each Python object it holds, but only points at its definition, which must
// outlive it; the definitions are static constants.
struct FunctionObject {
    PyObject_HEAD
    const FunctionSpec* definition;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* globals;
    PyObject* defaults;  // the defaults of the optional parameters, a tuple, or None
    int nrequired;       // the leading required parameters; the others have defaults
};

FunctionObject* as_function(PyObject* o) { return reinterpret_cast<FunctionObject*>(o); }

// ---- argument errors -------------------------------------------------------

void raise_count(const FunctionSpec& s, int nrequired, Py_ssize_t given) {
    // With four parameters, three of them required, two arguments give "takes at least 3
    // positional arguments (2 given)" and five give "takes at most 4 positional arguments (5
    // given)". When every parameter is required, both cases say "exactly".
    const bool exact = nrequired == s.nparams;
    Py_ssize_t expected;
    const char* more_or_less;
    if (given < nrequired) {
        expected = nrequired;
        more_or_less = "at least";
    } else {
        expected = s.nparams;
        more_or_less = "at most";
    }
    if (exact) {
        more_or_less = "exactly";
    }
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", s.name, more_or_less,
                 expected, expected == 1 ? "" : "s", given);
}

// Looks for the keyword among parameters `from` up to but not including `to`. Gives the index, -1
// when there is no match, or -2 with an exception set when a comparison failed. The first pass
// compares pointers only, which suffices for the usual keyword because both strings are interned.
int param_index(const FunctionSpec& s, PyObject* key, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (*s.params[i].name == key) {
            return i;
        }
    }
    // The second pass catches equal names that are different objects, such as a string built at
    // run time or a unicode key.
    for (int i = from; i < to; ++i) {
        PyObject* name = *s.params[i].name;
        if (PyString_Check(key)) {
            if (PyString_GET_SIZE(key) == PyString_GET_SIZE(name) && _PyString_Eq(key, name)) {
                return i;
            }
        } else {
            int same = PyObject_RichCompareBool(key, name, Py_EQ);
            if (same < 0) {
                return -2;
            }
            if (same) {
                return i;
            }
        }
    }
    return -1;
}

// A keyword as a str for an error text (unicode ones escaped, never failing on width).
Ref keyword_text(PyObject* key) {
    if (PyString_Check(key)) {
        return borrow(key);
    }
    // Characters outside ASCII become escapes, so u"\xe9" reads as \xe9 in the message.
    Ref text = call_method(key, K.encode, K.ascii, K.backslashreplace);
    // A unicode subclass can return anything from its own encode(), while the callers read the
    // result with PyString_AS_STRING, which checks nothing.
    if (text && !PyString_Check(text.get())) {
        text = steal(PyString_FromString("?"));
    }
    return text;
}

// The keywords left after the parameters missing from the positional arguments
// were taken by name: each must name a parameter not given by position.
// Comparing a key can run its __eq__, which may change the dict (it can be the
// caller's own, passed with **): the key and value are owned while we use them.
int check_keywords(const FunctionSpec& s, PyObject* kw, Ref* values, Py_ssize_t npos) {
    Py_ssize_t pos = 0;
    PyObject *borrowed_key, *borrowed_value;
    while (PyDict_Next(kw, &pos, &borrowed_key, &borrowed_value)) {
        Ref key = borrow(borrowed_key);
        Ref value = borrow(borrowed_value);
        if (!PyString_Check(key.get()) && !PyUnicode_Check(key.get())) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", s.name);
            return -1;
        }
        int i = param_index(s, key.get(), static_cast<int>(npos), s.nparams);
        if (i == -2) {
            return -1;
        }
        if (i >= 0) {
            values[i] = std::move(value);
            continue;
        }
        i = param_index(s, key.get(), 0, static_cast<int>(npos));
        if (i == -2) {
            return -1;
        }
        if (i >= 0) {
            Ref text = keyword_text(key.get());
            if (!text) {
                return -1;
            }
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%s'", s.name,
                         PyString_AS_STRING(text.get()));
            return -1;
        }
        Ref text = keyword_text(key.get());
        if (!text) {
            return -1;
        }
        PyErr_Format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%.200s'", s.name,
                     PyString_AS_STRING(text.get()));
        return -1;
    }
    return 0;
}

// Positional arguments first; then each parameter they left out, by name, in
// order (the first missing required one is the error); then the other keywords.
// Fills `values` with owned references, each taken the moment it is found: a
// look-up can run a key's __eq__, which may drop values found before. -1 on failure.
int parse_args(FunctionObject* f, PyObject* args, PyObject* kw, Ref* values) {
    const FunctionSpec& s = *f->definition;
    const int nrequired = f->nrequired;
    const Py_ssize_t npos = PyTuple_GET_SIZE(args);
    // Refused before the copy below, which fills one slot for each positional argument.
    if (npos > s.nparams) {
        raise_count(s, nrequired, npos);
        return -1;
    }
    for (Py_ssize_t i = 0; i < npos; ++i) {
        values[i] = borrow(PyTuple_GET_ITEM(args, i));
    }
    if (kw != nullptr) {
        // Counts the keywords not yet matched to a parameter. For getPlaybackDetails(c, i,
        // callback=f, pin=p) it starts at 2, falls to 1 at `callback` and to 0 at `pin`, so
        // check_keywords is not needed.
        Py_ssize_t remaining = PyDict_Size(kw);
        for (Py_ssize_t i = npos; i < s.nparams; ++i) {
            if (i < nrequired) {
                values[i] = borrow(PyDict_GetItem(kw, *s.params[i].name));
                if (!values[i]) {
                    // The number reported is the index of the missing parameter, that is, how many
                    // were filled before it. With getPlaybackDetails(c, callback=f), `item` is
                    // missing at index 1 and the message says "1 given".
                    raise_count(s, nrequired, i);
                    return -1;
                }
                --remaining;
            } else if (remaining > 0) {
                values[i] = borrow(PyDict_GetItem(kw, *s.params[i].name));
                if (values[i]) {
                    --remaining;
                }
            }
        }
        // Something is left over only when a keyword is unknown, repeats a positional argument, or
        // was not found by the look-ups above.
        if (remaining > 0 && check_keywords(s, kw, values, npos) < 0) {
            return -1;
        }
    } else if (npos < nrequired) {
        raise_count(s, nrequired, npos);
        return -1;
    }
    // The defaults tuple was made from the definition with one value per optional
    // parameter; the test keeps the parser within it all the same.
    const Py_ssize_t ndefaults = PyTuple_Check(f->defaults) ? PyTuple_GET_SIZE(f->defaults) : 0;
    // Default 0 belongs to the first optional parameter, hence the offset: `pin` has index 3 of
    // getPlaybackDetails, with three required, and takes item 0.
    for (int i = nrequired; i < s.nparams; ++i) {
        if (!values[i]) {
            if (i - nrequired >= ndefaults) {
                PyErr_Format(PyExc_SystemError, "%.200s(): no default for parameter %d", s.name, i);
                return -1;
            }
            values[i] = borrow(PyTuple_GET_ITEM(f->defaults, i - nrequired));
        }
    }
    return 0;
}

// ---- the type --------------------------------------------------------------

PyObject* function_call(PyObject* self, PyObject* args, PyObject* kw) {
    ModuleEntry entry;
    FunctionObject* f = as_function(self);
    const FunctionSpec& s = *f->definition;
    // An empty keyword dict counts as none, so f(**{}) is accepted by the conventions that refuse
    // keywords.
    const bool keywords = kw != nullptr && PyDict_Size(kw) != 0;
    switch (s.convention) {
        case Convention::NoArgs:
            if (keywords) {
                PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", s.name);
                return nullptr;
            }
            if (PyTuple_GET_SIZE(args) != 0) {
                PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", s.name,
                             PyTuple_GET_SIZE(args));
                return nullptr;
            }
            return run_function(self, nullptr);
        case Convention::OneArg:
            if (keywords) {
                PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", s.name);
                return nullptr;
            }
            if (PyTuple_GET_SIZE(args) != 1) {
                PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", s.name,
                             PyTuple_GET_SIZE(args));
                return nullptr;
            }
            // The address of the tuple's only item serves as an argv of length one; the tuple
            // keeps the argument alive during the call.
            return run_function(self, &PyTuple_GET_ITEM(args, 0));
        case Convention::Args:
            break;
    }
    // Owned for the call: a keyword dict may be the caller's, and code
    // we call could drop its values while we use them.
    Ref values[kMaxParams];
    if (parse_args(f, args, kw, values) < 0) {
        // The body has not started, so the traceback entry points at the line of the definition.
        add_function_traceback(s, s.line);
        return nullptr;
    }
    // argv only borrows from `values`, which keeps its references until the body has returned.
    PyObject* argv[kMaxParams] = {};
    for (int i = 0; i < s.nparams; ++i) {
        argv[i] = values[i].get();
    }
    return run_function(self, argv);
}

// Makes the function act as a method when it is found on a class, which make_class relies on. In
// Python 2 a null object gives an unbound method, and None is treated as null.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject* type) {
    if (obj == Py_None) {
        obj = nullptr;
    }
    return PyMethod_New(self, obj, type);
}

PyObject* function_repr(PyObject* self) {
    FunctionObject* f = as_function(self);
    return PyString_FromFormat("<function %s at %p>", PyString_AsString(f->qualname), self);
}

// The docstring attributes exist but are None for every function of this type.
PyObject* function_doc(PyObject*, void*) { Py_RETURN_NONE; }

// A function refers to its globals, which can refer back to the function; the collector can free
// such a cycle only if each owned object is visited here. The definition is not a Python object
// and is left out.
int function_traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* f = as_function(self);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->globals);
    Py_VISIT(f->defaults);
    return 0;
}

int function_clear(PyObject* self) {
    FunctionObject* f = as_function(self);
    for (PyObject** field : {&f->name, &f->qualname, &f->module, &f->globals, &f->defaults}) {
        Py_CLEAR(*field);  // the type's clear slot: the object's fields hold their references by hand
    }
    return 0;
}

void function_dealloc(PyObject* self) {
    // Untracked first, so that a collection started by the drops below cannot traverse an object
    // being taken apart.
    PyObject_GC_UnTrack(self);
    function_clear(self);
    PyObject_GC_Del(self);
}

// Each value is offered under its double-underscore name and, where Python 2 has one, its func_
// name. They are read-only, so parse_args can count on the defaults it was given.
PyMemberDef function_members[] = {
    {const_cast<char*>("__name__"), T_OBJECT, offsetof(FunctionObject, name), READONLY, nullptr},
    {const_cast<char*>("func_name"), T_OBJECT, offsetof(FunctionObject, name), READONLY, nullptr},
    {const_cast<char*>("__qualname__"), T_OBJECT, offsetof(FunctionObject, qualname), READONLY, nullptr},
    {const_cast<char*>("__module__"), T_OBJECT, offsetof(FunctionObject, module), READONLY, nullptr},
    {const_cast<char*>("__globals__"), T_OBJECT, offsetof(FunctionObject, globals), READONLY, nullptr},
    {const_cast<char*>("func_globals"), T_OBJECT, offsetof(FunctionObject, globals), READONLY, nullptr},
    {const_cast<char*>("__defaults__"), T_OBJECT, offsetof(FunctionObject, defaults), READONLY, nullptr},
    {const_cast<char*>("func_defaults"), T_OBJECT, offsetof(FunctionObject, defaults), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef function_getset[] = {
    {const_cast<char*>("__doc__"), function_doc, nullptr, nullptr, nullptr},
    {const_cast<char*>("func_doc"), function_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Without tp_new, Python code cannot create instances, which leaves make_function as the way in.
// The base-type flag is not set, so there are no subclasses, and with no instance dict extra
// attributes cannot be set.
PyTypeObject function_type = {
    PyVarObject_HEAD_INIT(&PyType_Type, 0) "src.zarptools.function", /* tp_name */
    sizeof(FunctionObject),                                            /* tp_basicsize */
    0,                                                                 /* tp_itemsize */
    function_dealloc,                                                  /* tp_dealloc */
    nullptr,                                                           /* tp_print */
    nullptr,                                                           /* tp_getattr */
    nullptr,                                                           /* tp_setattr */
    nullptr,                                                           /* tp_compare */
    function_repr,                                                     /* tp_repr */
    nullptr,                                                           /* tp_as_number */
    nullptr,                                                           /* tp_as_sequence */
    nullptr,                                                           /* tp_as_mapping */
    nullptr,                                                           /* tp_hash */
    function_call,                                                     /* tp_call */
    nullptr,                                                           /* tp_str */
    PyObject_GenericGetAttr,                                           /* tp_getattro */
    nullptr,                                                           /* tp_setattro */
    nullptr,                                                           /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,                           /* tp_flags */
    nullptr,                                                           /* tp_doc */
    function_traverse,                                                 /* tp_traverse */
    function_clear,                                                    /* tp_clear */
    nullptr,                                                           /* tp_richcompare */
    0,                                                                 /* tp_weaklistoffset */
    nullptr,                                                           /* tp_iter */
    nullptr,                                                           /* tp_iternext */
    nullptr,                                                           /* tp_methods */
    function_members,                                                  /* tp_members */
    function_getset,                                                   /* tp_getset */
    nullptr,                                                           /* tp_base */
    nullptr,                                                           /* tp_dict */
    function_descr_get,                                                /* tp_descr_get */
    nullptr,                                                           /* tp_descr_set */
    0,                                                                 /* tp_dictoffset */
    nullptr,                                                           /* tp_init */
    nullptr,                                                           /* tp_alloc */
    nullptr,                                                           /* tp_new */
    nullptr,                                                           /* tp_free */
    nullptr,                                                           /* tp_is_gc */
    nullptr,                                                           /* tp_bases */
    nullptr,                                                           /* tp_mro */
    nullptr,                                                           /* tp_cache */
    nullptr,                                                           /* tp_subclasses */
    nullptr,                                                           /* tp_weaklist */
    nullptr,                                                           /* tp_del */
    0,                                                                 /* tp_version_tag */
};

}  // namespace

// A variable of its own because a parameter's default is given by address, as in optional(&K.pin,
// &kNoneDefault).
PyObject* const kNoneDefault = Py_None;

int init_function_type() { return PyType_Ready(&function_type); }

// An exact type test is enough because the type cannot be subclassed. Other objects give null,
// with no exception set.
const FunctionSpec* definition_of(PyObject* o) {
    return Py_TYPE(o) == &function_type ? as_function(o)->definition : nullptr;
}

// Does no checking of its own: argv must already fit the convention. NoArgs ignores it, OneArg
// reads one slot, and Args expects one for each parameter.
PyObject* run_function(PyObject* f, PyObject* const* argv) {
    const FunctionSpec& s = *as_function(f)->definition;
    return run_as(s, [&]() -> PyObject* {
        switch (s.convention) {
            case Convention::NoArgs:
                return s.noargs();
            case Convention::OneArg:
                return s.onearg(argv[0]);
            case Convention::Args:
                return s.args(argv);
        }
        return nullptr;
    });
}

void add_function_traceback(const FunctionSpec& s, int line) {
    char name[128];
    // A name too long for the buffer is cut to 127 characters and still ends in a null byte.
    std::snprintf(name, sizeof name, "src.zarptools.%s", s.qualname);
    add_traceback(name, line);
}

// Counts up to the first parameter with a default: 3 for getPlaybackDetails, whose fourth is
// `pin`. A result equal to nparams means that nothing is optional.
int required_count(const FunctionSpec& s) {
    int n = 0;
    while (n < s.nparams && s.params[n].fallback == nullptr) {
        ++n;
    }
    return n;
}

namespace {

// The defaults of the optional parameters, in order, or None when there are none;
// empty with SystemError when a required parameter follows an optional one.
Ref defaults_of(const FunctionSpec& s) {
    const int nrequired = required_count(s);
    for (int i = nrequired; i < s.nparams; ++i) {
        if (s.params[i].fallback == nullptr || *s.params[i].fallback == nullptr) {
            PyErr_Format(PyExc_SystemError, "%.200s(): parameter %d needs a default", s.qualname, i);
            return Ref();
        }
    }
    if (nrequired == s.nparams) {
        return none();
    }
    Ref defaults = steal(PyTuple_New(s.nparams - nrequired));
    if (!defaults) {
        return defaults;
    }
    for (int i = nrequired; i < s.nparams; ++i) {
        PyTuple_SET_ITEM(defaults.get(), i - nrequired, borrow(*s.params[i].fallback).release());
    }
    return defaults;
}

}  // namespace

Ref make_function(const FunctionSpec& definition, PyObject* globals) {
    Ref name = steal(PyString_FromString(definition.name));
    Ref qualname = steal(PyString_FromString(definition.qualname));
    Ref defaults = defaults_of(definition);
    if (!name || !qualname || !defaults) {
        return Ref();
    }
    FunctionObject* f = PyObject_GC_New(FunctionObject, &function_type);
    if (f == nullptr) {
        return Ref();
    }
    f->definition = &definition;
    f->name = name.release();
    f->qualname = qualname.release();
    f->module = borrow(K.module_name).release();
    f->globals = borrow(globals).release();
    f->defaults = defaults.release();
    f->nrequired = required_count(definition);
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return steal(reinterpret_cast<PyObject*>(f));
}

// Does what a class statement does: fills a namespace, then calls the metaclass with the name,
// bases and namespace. The class derives from `object` alone.
Ref make_class(PyObject* name, const FunctionSpec* const* methods, int nmethods, PyObject* globals) {
    Ref bases = tuple(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    if (!bases) {
        return Ref();
    }
    // The metaclass of the first base: `type` for `object`.
    Ref metaclass = borrow(reinterpret_cast<PyObject*>(Py_TYPE(PyTuple_GET_ITEM(bases.get(), 0))));
    Ref ns = new_dict();
    // `__module__` is set here because `type` would otherwise take it from the globals of the
    // Python code that happens to be running.
    if (!set_item(ns, K.__module__, K.module_name) || !set_item(ns, K.__qualname__, name)) {
        return Ref();
    }
    for (int i = 0; i < nmethods; ++i) {
        Ref method = make_function(*methods[i], globals);
        // Stored under the function's `__name__`, not its qualified name, so of two methods with
        // the same name the later one stays.
        if (!set_item(ns, attr(method, K.__name__), method)) {
            return Ref();
        }
    }
    return call(metaclass, name, bases, ns);
}

}  // namespace zt

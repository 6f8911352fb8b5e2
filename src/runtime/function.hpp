// The module's native function type.
//
// A function object carries __name__, __qualname__, __module__ ("src.zarptools"),
// __doc__ (None), __defaults__ and __globals__ (the module dict), and binds like
// a Python function: read through an instance it becomes a bound method, so a
// method receives `self` as its first positional argument.
//
// Argument conventions (the TypeError texts are those of compiled code):
// - NoArgs: no positional and no keyword argument; impl().
// - OneArg: exactly one positional argument, no keywords; impl(arg).
// - Args: each parameter by position or by name; impl(argv), argv[i] the i-th
//   parameter (defaults filled in), owned by the caller for the call's duration.
// An impl returns a new reference, or NULL with an exception set after
// `fail()`; the wrapper then adds the function's traceback entry.
#pragma once

#include <Python.h>

#include "runtime/ops.hpp"
#include "runtime/ref.hpp"
#include "runtime/traceback.hpp"

namespace zt {

enum class Convention { NoArgs, OneArg, Args };

constexpr int kMaxParams = 6;

// A parameter of an Args function: its name and, when it is optional, its default
// value. Both are slots read when the function object is made (the names are
// slots of K, made at initialisation).
struct Param {
    PyObject** name;
    PyObject* const* fallback;  // null for a required parameter
};

// The value None, as a default.
extern PyObject* const kNoneDefault;

constexpr Param required(PyObject** name) { return Param{name, nullptr}; }
constexpr Param optional(PyObject** name, PyObject* const* fallback) { return Param{name, fallback}; }

struct FunctionSpec {
    const char* name;      // "__init__"
    const char* qualname;  // "RailTile.__init__"
    Convention convention;
    int line;  // line of argument errors
    PyObject* (*noargs)();
    PyObject* (*onearg)(PyObject* arg);
    PyObject* (*args)(PyObject* const* argv);
    int nparams;  // none for NoArgs, one for OneArg
    Param params[kMaxParams];
};

// Builders, so that a definition reads as its signature.
constexpr FunctionSpec noargs_function(const char* name, const char* qualname, PyObject* (*impl)(), int line) {
    return FunctionSpec{name, qualname, Convention::NoArgs, line, impl, nullptr, nullptr, 0, {}};
}
constexpr FunctionSpec onearg_function(const char* name, const char* qualname, PyObject* (*impl)(PyObject*),
                                       PyObject** param, int line) {
    return FunctionSpec{name, qualname, Convention::OneArg, line, nullptr, impl, nullptr, 1, {required(param)}};
}

namespace detail {
constexpr Param as_param(PyObject** name) { return required(name); }
constexpr Param as_param(Param p) { return p; }
}  // namespace detail

// The parameters in order: a name slot (`&K.json`) for a required one,
// `optional(&K.pin, &kNoneDefault)` for one with a default. Optional parameters
// come last; a definition that breaks this is refused when its function is made.
template <class... P>
constexpr FunctionSpec args_function(const char* name, const char* qualname, PyObject* (*impl)(PyObject* const*),
                                     int line, P... params) {
    static_assert(sizeof...(P) <= kMaxParams, "too many parameters");
    return FunctionSpec{name,    qualname, Convention::Args,
                        line,    nullptr,  nullptr,
                        impl,    static_cast<int>(sizeof...(P)),
                        {detail::as_param(params)...}};
}

// The number of leading required parameters of `s`.
int required_count(const FunctionSpec& s);

// Makes the type ready. -1 on failure.
int init_function_type();

// A new function object for `definition`, its `__defaults__` the defaults of its
// optional parameters (None when it has none). SystemError for a definition whose
// required parameters do not all come first.
Ref make_function(const FunctionSpec& definition, PyObject* globals);

// The definition of `o` when it is one of the module's functions, else null: the
// type's own query, as PyFunction_Check is the interpreter's.
const FunctionSpec* definition_of(PyObject* o);

// The impl of `f`, one of the module's functions, run on `argv` (one value per
// parameter of its definition) once the arguments are checked: its own failure line
// and its traceback entry when it fails. The function's call runs it so; code that
// runs a function without its call (fast/attr.hpp) does the recursion check itself.
PyObject* run_function(PyObject* f, PyObject* const* argv);

// Adds the traceback entry of the function defined by `s` at `line`.
void add_function_traceback(const FunctionSpec& s, int line);

// `steps()` run as a run of the function defined by `s`: with a failing line of its
// own and, when it fails, that function's traceback entry. run_function runs an impl
// so; code that runs an impl's steps with more than its arguments (fast/picture.hpp)
// may too, and does the recursion check itself.
template <class F>
PyObject* run_as(const FunctionSpec& s, F&& steps) {
    FailingLine failing(s.line);
    PyObject* result = steps();
    if (result == nullptr) {
        add_function_traceback(s, failing.line());
    }
    return result;
}

// A new class `name(object)` of the module holding the methods in `methods`,
// made by calling the metaclass with the name, the bases and the namespace.
Ref make_class(PyObject* name, const FunctionSpec* const* methods, int nmethods, PyObject* globals);

}  // namespace zt

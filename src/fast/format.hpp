// `template.format(a, b, ...)` and `fmt % (a, b, ...)` for str formats.
//
// fast::format: for a str template, with a fast path for the plain
// case: an exact str whose only replacement fields are {0} to {9} and whose
// arguments are exact str (inserted as they are) or exact unicode (inserted as
// str() of them, the conversion str.format makes of a unicode field). Any other
// template or argument, and any failure, goes through the template's own `format`.
// fast::percent: for an exact str format of "%s" directives only, and exact str
// arguments; everything else through the interpreter's `%`.
#pragma once

#include <Python.h>

#include <cstring>
#include <initializer_list>

#include "fast/unicode.hpp"
#include "runtime/constants.hpp"
#include "runtime/ops.hpp"
#include "runtime/ref.hpp"

namespace zt {
namespace fast {

namespace detail {

constexpr int kMaxFormatArgs = 10;

// The first '{' or '}' in [p, end), or end.
inline const char* next_brace(const char* p, const char* end) {
    const void* open = std::memchr(p, '{', static_cast<size_t>(end - p));
    const char* limit = open != nullptr ? static_cast<const char*>(open) : end;
    const void* close = std::memchr(p, '}', static_cast<size_t>(limit - p));
    return close != nullptr ? static_cast<const char*>(close) : limit;
}

// The fast path; an empty Ref with no exception pending when it declines.
inline Ref format_plain(PyObject* tmpl, std::initializer_list<Obj> args) {
    const int nargs = static_cast<int>(args.size());
    if (!PyString_CheckExact(tmpl) || nargs > kMaxFormatArgs) {
        return Ref();
    }
    Ref texts[kMaxFormatArgs];
    int i = 0;
    for (Obj a : args) {
        if (PyString_CheckExact(a.get())) {
            texts[i] = borrow(a.get());
        } else if (PyUnicode_CheckExact(a.get())) {
            texts[i] = fast::str(a);
            if (!texts[i]) {
                PyErr_Clear();  // the general path raises the conversion's error itself
                return Ref();
            }
        } else {
            return Ref();
        }
        ++i;
    }
    // First pass: check the fields and size the result. Between fields the
    // template is copied as it is, so only braces need looking at.
    const char* t = PyString_AS_STRING(tmpl);
    const char* const end = t + PyString_GET_SIZE(tmpl);
    Py_ssize_t size = 0;
    for (const char* p = t; p < end;) {
        const char* brace = next_brace(p, end);
        size += brace - p;
        if (brace == end) {
            break;
        }
        if (*brace == '}' || end - brace < 3 || brace[1] < '0' || brace[1] >= '0' + nargs || brace[2] != '}') {
            return Ref();
        }
        size += PyString_GET_SIZE(texts[brace[1] - '0'].get());
        p = brace + 3;
    }
    Ref result = steal(PyString_FromStringAndSize(nullptr, size));
    if (!result) {
        PyErr_Clear();
        return Ref();
    }
    char* out = PyString_AS_STRING(result.get());
    for (const char* p = t; p < end;) {
        const char* brace = next_brace(p, end);
        Py_MEMCPY(out, p, brace - p);
        out += brace - p;
        if (brace == end) {
            break;
        }
        PyObject* text = texts[brace[1] - '0'].get();
        Py_MEMCPY(out, PyString_AS_STRING(text), PyString_GET_SIZE(text));
        out += PyString_GET_SIZE(text);
        p = brace + 3;
    }
    return result;
}

// `fmt % (a, b, ...)` when fmt is an exact str whose only directives are "%s" and
// every argument is an exact str: the arguments in place of the directives.
inline Ref percent_plain(PyObject* fmt, std::initializer_list<Obj> args) {
    if (!PyString_CheckExact(fmt)) {
        return Ref();
    }
    for (Obj a : args) {
        if (!PyString_CheckExact(a.get())) {
            return Ref();
        }
    }
    const char* f = PyString_AS_STRING(fmt);
    const char* const end = f + PyString_GET_SIZE(fmt);
    Py_ssize_t size = 0;
    const Obj* next = args.begin();
    for (const char* p = f; p < end;) {
        const char* directive = static_cast<const char*>(std::memchr(p, '%', static_cast<size_t>(end - p)));
        if (directive == nullptr) {
            size += end - p;
            break;
        }
        if (end - directive < 2 || directive[1] != 's' || next == args.end()) {
            return Ref();
        }
        size += (directive - p) + PyString_GET_SIZE(next->get());
        ++next;
        p = directive + 2;
    }
    if (next != args.end()) {
        return Ref();  // "not all arguments converted": the general path says so
    }
    Ref result = steal(PyString_FromStringAndSize(nullptr, size));
    if (!result) {
        PyErr_Clear();
        return Ref();
    }
    char* out = PyString_AS_STRING(result.get());
    next = args.begin();
    for (const char* p = f; p < end;) {
        const char* directive = static_cast<const char*>(std::memchr(p, '%', static_cast<size_t>(end - p)));
        const char* stop = directive != nullptr ? directive : end;
        Py_MEMCPY(out, p, stop - p);
        out += stop - p;
        if (directive == nullptr) {
            break;
        }
        Py_MEMCPY(out, PyString_AS_STRING(next->get()), PyString_GET_SIZE(next->get()));
        out += PyString_GET_SIZE(next->get());
        ++next;
        p = directive + 2;
    }
    return result;
}

}  // namespace detail

template <class... A>
Ref percent(PyObject* fmt, A&&... args) {
    if (!zt::detail::all_set({Obj(args)...})) {
        return Ref();
    }
    Ref fast = detail::percent_plain(fmt, {Obj(args)...});
    if (fast) {
        return fast;
    }
    return zt::percent(fmt, tuple(static_cast<A&&>(args)...));
}

template <class... A>
Ref format(Obj tmpl, A&&... args) {
    if (!tmpl || !zt::detail::all_set({Obj(args)...})) {
        return Ref();
    }
    Ref fast = detail::format_plain(tmpl, {Obj(args)...});
    if (fast) {
        return fast;
    }
    return zt::call_method(tmpl, K.format, static_cast<A&&>(args)...);
}

}  // namespace fast
}  // namespace zt

// `template.format(a, b, ...)` and `fmt % (a, b, ...)` for str formats.
//
// fast::format answers for an exact str template whose only fields are {0} to {9} and
// arguments that are exact str (inserted as they are) or exact unicode (inserted as
// their str(), the conversion str.format makes). fast::percent answers for an exact str
// format of "%s" directives only and exact str arguments. Anything else, and a declined
// conversion, goes through the general path; a failed allocation is the answer.
//
// Soundness, by kind of fault:
// - borrowed across code: the arguments are the caller's; each unicode's str() is owned,
//   and made before the fields are read.
// - paired kept values: the template with its fields, and the kept text with its format
//   and arguments, are each replaced whole; all are exact str, whose release runs no code.
// - skipped reads: the `format` of an exact str and the `%` of exact str arguments,
//   which no class can change.
// - pins: none; what is kept depends on immutable texts alone.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "fast/call_readings.hpp"
#include "fast/ledger.hpp"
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

// The fields of an exact str template for `nargs` arguments: only {0} to {n-1}, at
// most kMaxFields of them; false for any other template.
inline bool find_fields(PyObject* tmpl, int nargs, TemplateFields& out) {
    const char* t = PyString_AS_STRING(tmpl);
    const char* const end = t + PyString_GET_SIZE(tmpl);
    out.nargs = nargs;
    out.count = 0;
    out.literal_size = 0;
    const char* p = t;
    for (;;) {
        const char* brace = next_brace(p, end);
        out.literal_size += brace - p;
        if (brace == end) {
            out.tail_start = p - t;
            out.tail_size = end - p;
            return true;
        }
        if (*brace == '}' || end - brace < 3 || brace[1] < '0' || brace[1] >= '0' + nargs || brace[2] != '}' ||
            out.count == TemplateFields::kMaxFields) {
            return false;
        }
        out.fields[out.count++] = TemplateFields::Field{p - t, brace - p, brace[1] - '0'};
        p = brace + 3;
    }
}

// The fields of `tmpl`, found once per call for the template last used (the pictures of
// every tile share one), else into `scratch`; null when it has other fields.
// (A pointer, not a Maybe: fields are no object and nothing here fails; on null
// format_plain declines at once.)
inline const TemplateFields* fields_of(PyObject* tmpl, int nargs, TemplateFields& scratch) {
    CallReadings* call = this_call();
    if (call != nullptr && on(Shortcut::format_fields) && call->template_fields.text.get() == tmpl && call->template_fields.fields.nargs == nargs) {
        return &call->template_fields.fields;
    }
    if (!find_fields(tmpl, nargs, scratch)) {
        return nullptr;
    }
    if (call == nullptr || !on(Shortcut::format_fields)) {
        return &scratch;
    }
    TemplateReading found;
    found.text = borrow(tmpl);
    found.fields = scratch;
    replace(call->template_fields, std::move(found));
    return &call->template_fields.fields;
}

inline Maybe format_plain(PyObject* tmpl, std::initializer_list<Obj> args) {
    const int nargs = static_cast<int>(args.size());
    if (!on(Shortcut::format) || !PyString_CheckExact(tmpl) || nargs > kMaxFormatArgs) {
        return Maybe::declined();
    }
    Ref texts[kMaxFormatArgs];
    int i = 0;
    for (Obj a : args) {
        if (PyString_CheckExact(a.get())) {
            texts[i] = borrow(a.get());
        } else if (PyUnicode_CheckExact(a.get())) {
            Maybe text = str_in_place(a);
            if (text.was_declined()) {
                return text;  // the general path converts it, raising the conversion's error itself
            }
            texts[i] = text.take();
            if (!texts[i]) {
                return Ref();
            }
        } else {
            return Maybe::declined();
        }
        ++i;
    }
    static_assert(sizeof(TemplateFields) < 512, "kept on the C stack");
    TemplateFields scratch;
    const TemplateFields* fields = fields_of(tmpl, nargs, scratch);
    if (fields == nullptr) {
        return Maybe::declined();
    }
    Py_ssize_t size = fields->literal_size;
    for (int f = 0; f < fields->count; ++f) {
        size += PyString_GET_SIZE(texts[fields->fields[f].arg].get());
    }
    Ref result = steal(PyString_FromStringAndSize(nullptr, size));
    if (!result) {
        return result;
    }
    const char* t = PyString_AS_STRING(tmpl);
    char* out = PyString_AS_STRING(result.get());
    for (int f = 0; f < fields->count; ++f) {
        const TemplateFields::Field& field = fields->fields[f];
        Py_MEMCPY(out, t + field.literal_start, field.literal_size);
        out += field.literal_size;
        PyObject* text = texts[field.arg].get();
        Py_MEMCPY(out, PyString_AS_STRING(text), PyString_GET_SIZE(text));
        out += PyString_GET_SIZE(text);
    }
    Py_MEMCPY(out, t + fields->tail_start, fields->tail_size);
    return result;
}

// One pass over the format finds the directives, then the result is written.
inline Maybe percent_plain(PyObject* fmt, std::initializer_list<Obj> args) {
    const int nargs = static_cast<int>(args.size());
    if (!on(Shortcut::percent) || !PyString_CheckExact(fmt) || nargs > kMaxFormatArgs) {
        return Maybe::declined();
    }
    Py_ssize_t size = PyString_GET_SIZE(fmt);
    for (Obj a : args) {
        if (!PyString_CheckExact(a.get())) {
            return Maybe::declined();
        }
        size += PyString_GET_SIZE(a.get()) - 2;
    }
    const char* const f = PyString_AS_STRING(fmt);
    const char* const end = f + PyString_GET_SIZE(fmt);
    const char* directives[kMaxFormatArgs];
    int count = 0;
    for (const char* p = f; p < end; ++p) {
        if (*p == '%') {
            if (end - p < 2 || p[1] != 's' || count == nargs) {
                return Maybe::declined();
            }
            directives[count++] = p++;
        }
    }
    if (count != nargs) {
        return Maybe::declined();  // "not all arguments converted": the general path says so
    }
    Ref result = steal(PyString_FromStringAndSize(nullptr, size));
    if (!result) {
        return result;
    }
    char* out = PyString_AS_STRING(result.get());
    const char* from = f;
    const Obj* arg = args.begin();
    for (int k = 0; k < count; ++k, ++arg) {
        Py_MEMCPY(out, from, directives[k] - from);
        out += directives[k] - from;
        Py_MEMCPY(out, PyString_AS_STRING(arg->get()), PyString_GET_SIZE(arg->get()));
        out += PyString_GET_SIZE(arg->get());
        from = directives[k] + 2;
    }
    Py_MEMCPY(out, from, end - from);
    return result;
}

}  // namespace detail

// fast: `fmt % (a, b, ...)`.
template <class... A>
Ref percent(PyObject* fmt, A&&... args) {
    if (!all_set({Obj(args)...})) {
        return Ref();
    }
    Maybe answer = detail::percent_plain(fmt, {Obj(args)...});
    if (!answer.was_declined()) {
        return answer.take();
    }
    return zt::percent(fmt, tuple(std::forward<A>(args)...));
}

// fast: `fmt % (a, b, ...)` for a text that the caller only reads and never keeps:
// within a call, the same format with the same exact str arguments (the same objects:
// a str cannot change) gives back the text made last.
template <class... A>
Ref percent_reused(PyObject* fmt, A&&... args) {
    constexpr int n = static_cast<int>(sizeof...(A));
    static_assert(n <= KeptText::kMaxArgs, "too many arguments to keep");
    if (!all_set({Obj(args)...})) {
        return Ref();
    }
    PyObject* given[n] = {Obj(args).get()...};
    const bool plain = on(Shortcut::percent_reused) && PyString_CheckExact(fmt) &&
                       std::all_of(given, given + n, [](PyObject* a) { return PyString_CheckExact(a); });
    CallReadings* call = this_call();
    if (plain && call != nullptr && call->kept.text && call->kept.format.get() == fmt && call->kept.nargs == n &&
        std::equal(given, given + n, call->kept.args, [](PyObject* a, const Ref& b) { return a == b.get(); })) {
        return borrow(call->kept.text.get());
    }
    Ref text = percent(fmt, std::forward<A>(args)...);
    if (plain && text && call != nullptr) {
        KeptText made;
        made.format = borrow(fmt);
        for (int i = 0; i < n; ++i) {
            made.args[i] = borrow(given[i]);
        }
        made.nargs = n;
        made.text = borrow(text.get());
        replace(call->kept, std::move(made));
    }
    return text;
}

// fast: `tmpl.format(args...)`.
template <class... A>
Ref format(Obj tmpl, A&&... args) {
    if (!tmpl || !all_set({Obj(args)...})) {
        return Ref();
    }
    Maybe answer = detail::format_plain(tmpl, {Obj(args)...});
    if (!answer.was_declined()) {
        return answer.take();
    }
    return zt::call_method(tmpl, K.format, std::forward<A>(args)...);
}

}  // namespace fast
}  // namespace zt

// The fast path of utc2local: a plain stamp converted in C, with the C library's
// local-time conversion, without the interpreter's parser and date-times.
//
// Soundness, by kind of fault:
// - borrowed across code: none; the checks and the conversion run no code.
// - paired kept values: none kept (the zone taken is a mark of the call).
// - skipped reads: the namespace's `time` and `datetime` look-ups, only while none could
//   run code; `startswith` of an exact str.
// - pins: `time.strptime` only when it is the time module's own built-in, `datetime.datetime`
//   the C API's type, `utc2local` the module's own; also what `time.strptime` looks up
//   itself (`_strptime` and its parser, taken as they stand: a private module, stamp.cpp).
// - hooks: declines while a trace or profile function is set (hooks.hpp).
#pragma once

#include <Python.h>

#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// The names of the namespace that the general path of utc2local reads: the module
// `time` and its `strptime`, the module `datetime` and its date-time type, and the
// function itself.
struct StampNames {
    PyObject* time;
    PyObject* strptime;
    PyObject* datetime;
    PyObject* datetime_type;
    PyObject* utc2local;
};

// At initialisation, after the namespace is bound, by the owner of utc2local: pins
// `time.strptime`, `datetime.datetime` and `utc2local` under the names given; false
// with the error when its probe could not be made.
bool pin_stamp(const StampNames& names);

// fast: utc2local(date_string) of an exact str that does not start with "2" (None), or
// of exactly dddd-dd-ddTdd:dd:ddZ with valid fields while the pins hold; declines
// everything else, which the general path answers, errors included.
Maybe utc2local(PyObject* date_string);

// fast: `f(date_string)` for `f` read from the namespace's `utc2local`: declines also
// when `f` is not the module's own function.
Maybe call_utc2local(Obj f, PyObject* date_string);

}  // namespace fast
}  // namespace zt

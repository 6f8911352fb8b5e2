// The fast path of utc2local: a plain stamp converted in C, with the C library's
// local-time conversion, without the interpreter's parser and date-times.
//
// Soundness, by kind of fault:
// - borrowed across code: none; the checks and the conversion run no code.
// - paired kept values: none kept (the zone taken is a mark of the call).
// - skipped reads: the namespace's `time` and `datetime` look-ups, skipped only while
//   no look-up there could run code; `startswith` of an exact str.
// - pins: `time.strptime` looks up `_strptime` among the modules and its
//   `_strptime_time`, which calls `_strptime`: all are pinned now (they were not, and a
//   patched parser was ignored); the parser's own tables are not (see stamp.cpp).
#pragma once

#include <Python.h>

#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// At initialisation, after the namespace is bound: remembers the objects the fast
// path stands in for (`time`, `time.strptime`, `datetime.datetime`,
// `utc2local`).
void pin_stamp();

// fast: utc2local(date_string) for the inputs the fast path handles completely: an exact
// str that does not start with "2" (None), or one of exactly the pattern
// dddd-dd-ddTdd:dd:ddZ with valid fields, while the namespace's `time` and
// `datetime` and their members, and what `time.strptime` looks up itself (the parser
// of the module `_strptime`), are those the pins took. Declines everything else: the
// caller then takes the general path, which gives every other result and every error.
Maybe utc2local(PyObject* date_string);

// fast: `f(date_string)` for `f` read from the namespace's `utc2local`: declines also
// when `f` is not the module's own function.
Maybe call_utc2local(Obj f, PyObject* date_string);

}  // namespace fast
}  // namespace zt

// The fast path of utc2local: a plain stamp converted in C, with the C library's
// local-time conversion, without the interpreter's parser and date-times.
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

// The fast path of utc2local: a plain stamp converted in C, with the C library's
// local-time conversion, without the interpreter's parser and date-times.
#pragma once

#include <Python.h>

namespace zt {
namespace fast {

// At initialisation, after the namespace is bound: remembers the objects the fast
// path stands in for (`time`, `time.strptime`, `datetime.datetime`,
// `utc2local`).
void pin_stamp();

// fast: utc2local(date_string) for the inputs the fast path handles completely: an exact
// str that does not start with "2" (None), or one of exactly the pattern
// dddd-dd-ddTdd:dd:ddZ with valid fields, while the namespace's `time` and
// `datetime` and their members are those of initialisation. Returns a new
// reference, or null with no exception pending when it declines: the caller then
// takes the general path, which gives every other result and every error.
PyObject* utc2local(PyObject* date_string);

// fast: the same for callers that call `utc2local` through the namespace: declines also
// when the namespace's `utc2local` is no longer the module's own function.
PyObject* call_utc2local(PyObject* date_string);

}  // namespace fast
}  // namespace zt

// Unicode objects read in place, for fast paths that would otherwise make a new
// object per comparison or per encoding.
//
// The interpreter's unicode functions are width-specific symbols, so none is named:
// the one called, PyUnicode_GetDefaultEncoding, is looked up by name at initialisation.
// A unicode object is laid out alike in both builds (a length and a pointer to its
// code units); only the size of a unit differs, 2 bytes on the receivers and 4 on
// wide builds. It is measured at initialisation (the length of one character beyond
// 16 bits), and until it is known every helper here declines.
#pragma once

#include <Python.h>

#include <cstring>

#include "fast/ledger.hpp"
#include "runtime/constants.hpp"
#include "runtime/ops.hpp"
#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// At initialisation: the unit size and the interpreter's own PyUnicode_GetDefaultEncoding
// (looked up by name at run time, the symbol being one of a unicode width).
void init_unicode();

// `u == s` for an exact unicode `u` and an exact str `s` of ASCII characters, as the
// interpreter's comparison decides it when it decodes `s` with a default encoding it
// decodes in place (ascii, utf-8, latin-1: no codec is called). 1 equal, 0 not equal,
// -1 undecided (any other encoding, a non-ASCII str, an unknown unit size): the
// caller then lets the interpreter compare. No exception is set.
int unicode_equals_ascii_str(PyObject* u, PyObject* s);

// `u.encode("ascii")` for an exact unicode whose characters are all ASCII, while the
// codec registry's "ascii" encoder is the interpreter's builtin one (looked up the
// first time `encode` would look it up; the registry never forgets a codec it found). The recursion
// checks of the two calls it replaces (the method's and the encoder's) are made.
// False when it declines; true when it answered, `*result` then holding the str,
// or empty with the exception of a failed check or allocation.
bool encode_ascii_fast(PyObject* u, Ref* result);

// `str(u)` for an exact unicode whose characters are all ASCII, while the default
// encoding is one the interpreter encodes with its own encoder (ascii, utf-8,
// latin-1: the same bytes for ASCII characters). False when it declines; true when it
// answered, `*result` then holding the str, or empty after a failed allocation.
bool str_of_ascii_unicode(PyObject* u, Ref* result);

// fast: `str(o)`: an exact str is its own text; an ASCII unicode is encoded in place;
// anything else through the interpreter's str().
inline Ref str(Obj o) {
    if (!on(Shortcut::str)) {
        return zt::str(o);
    }
    if (o && PyString_CheckExact(o.get())) {
        return borrow(o.get());
    }
    Ref result;
    if (o && PyUnicode_CheckExact(o.get()) && str_of_ascii_unicode(o, &result)) {
        return result;
    }
    return zt::str(o);
}

// fast: `o == s` as a truth value (1, 0 or -1), for `s` an exact str: an exact
// unicode `o` compared in place as the interpreter's comparison decodes `s` (see
// unicode_equals_ascii_str), an exact str `o` by its bytes, each inside the
// comparison's recursion check; anything else through the interpreter's comparison.
inline int equals(Obj o, PyObject* s) {
    if (on(Shortcut::equals) && o && PyString_CheckExact(s) && o.get() != s) {
        int same = -1;
        if (PyUnicode_CheckExact(o.get())) {
            same = unicode_equals_ascii_str(o, s);
        } else if (PyString_CheckExact(o.get())) {
            same = PyString_GET_SIZE(o.get()) == PyString_GET_SIZE(s) &&
                   std::memcmp(PyString_AS_STRING(o.get()), PyString_AS_STRING(s), PyString_GET_SIZE(s)) == 0;
        }
        if (same >= 0) {
            if (Py_EnterRecursiveCall(" in cmp")) {
                return -1;
            }
            Py_LeaveRecursiveCall();
            return same;
        }
    }
    return zt::equals(o, s);
}

// fast: `text.encode("ascii")`, through the text's own `encode` unless the shortcut answers.
inline Ref encode_ascii(Obj text) {
    Ref result;
    if (on(Shortcut::encode_ascii) && text && encode_ascii_fast(text, &result)) {
        return result;
    }
    return zt::call_method(text, K.encode, K.ascii);
}

}  // namespace fast
}  // namespace zt

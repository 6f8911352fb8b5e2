// Unicode objects read in place, for fast paths that would otherwise make a new
// object per comparison or per encoding.
//
// The interpreter's unicode functions are width-specific symbols, so none is named (the
// one called, PyUnicode_GetDefaultEncoding, is looked up by name). A unicode object is
// laid out alike in both builds; only the size of a code unit differs, 2 bytes on the
// receivers and 4 on wide builds. It is measured at initialisation, and until it is
// known every helper here declines.
//
// Soundness, by kind of fault:
// - borrowed across code: none; the codec's look-up owns its encoder, and `_codecs` is
//   read from dicts of str keys only, which runs no code.
// - paired kept values: none kept (the codec's kind is one value).
// - skipped reads: the `encode` and `__str__` of exact unicode, which no class can
//   change, and the codec registry's look-up, which keeps the codec it found for good.
// - pins: the default encoding is read afresh at each check; the ascii codec is taken
//   only when it is the interpreter's builtin encoder.
#pragma once

#include <Python.h>

#include <cstring>

#include "fast/ledger.hpp"
#include "runtime/constants.hpp"
#include "runtime/ops.hpp"
#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// At initialisation: the unit size and the interpreter's own PyUnicode_GetDefaultEncoding;
// false with the error when a probe could not be made.
bool init_unicode();

// How an exact unicode `u` compares with the exact str `s` by its code units, when `s`
// is ASCII and the default encoding one the interpreter decodes in place (ascii, utf-8,
// latin-1: no codec is called), as its comparison decodes `s`; else undecided.
// (Not a Maybe: it crosses a call for every key the dict walk compares, and a Maybe,
// returned through memory, cost 1.2% of a tile more; equals_in_place makes it one.)
enum class UnitsMatch { Same, Differ, Undecided };
UnitsMatch units_match(PyObject* u, PyObject* s);

// `o == s`, for `o` an exact str or an exact unicode and `s` an exact str that is not
// `o`, decided without running any code (see units_match), inside the comparison's
// recursion check, as PyObject_RichCompareBool enters it. Py_True or Py_False, empty
// with the recursion error; declined for any other object, text or encoding.
inline Maybe equals_in_place(PyObject* o, PyObject* s) {
    bool same;
    if (PyString_CheckExact(o)) {
        same = PyString_GET_SIZE(o) == PyString_GET_SIZE(s) &&
               std::memcmp(PyString_AS_STRING(o), PyString_AS_STRING(s), PyString_GET_SIZE(s)) == 0;
    } else if (PyUnicode_CheckExact(o)) {
        const UnitsMatch match = units_match(o, s);
        if (match == UnitsMatch::Undecided) {
            return Maybe::declined();
        }
        same = match == UnitsMatch::Same;
    } else {
        return Maybe::declined();
    }
    if (Py_EnterRecursiveCall(" in cmp")) {
        return Ref();
    }
    Py_LeaveRecursiveCall();
    return boolean(same);
}

// `u.encode("ascii")` for an exact unicode whose characters are all ASCII, while the
// registry's "ascii" encoder is the interpreter's builtin one, inside the recursion
// checks of the method's and the encoder's calls. The str, or empty with the error of a
// failed check, codec look-up or allocation.
Maybe encode_ascii_in_place(PyObject* u);

// `str(u)` for an exact unicode whose characters are all ASCII, while the default
// encoding is one the interpreter encodes with its own encoder (ascii, utf-8, latin-1:
// the same bytes for ASCII). The str, or empty after a failed allocation.
Maybe str_in_place(PyObject* u);

// Out of line, in unicode.cpp: one copy for the many places a tile takes these (README.md).

// fast: `str(o)`: an exact str is its own text; an ASCII unicode is encoded in place;
// anything else through the interpreter's str().
Ref str(Obj o);

// fast: `o == s` as a truth value (1, 0 or -1), for `s` an exact str: compared in
// place when equals_in_place can, else through the interpreter's comparison.
int equals(Obj o, PyObject* s);

// fast: `text.encode("ascii")`, through the text's own `encode` unless the shortcut answers.
Ref encode_ascii(Obj text);

}  // namespace fast
}  // namespace zt

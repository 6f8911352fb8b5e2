// Look-ups in exact dicts without the bound method, the argument tuple or the
// temporary objects of the general path: `d.get(key, fallback)` and `d[key]`.
//
// The entry is found by the dict's own look-up or, for a str key in a dict that holds
// other keys than str (a decoded JSON record: unicode keys), by a walk along the same
// probe sequence that compares each entry as the look-up's comparison would decide
// (fast/unicode.hpp's equals_in_place; the general comparison decodes our key anew each
// time). At an entry it cannot decide, or when the key is not there, the walk stops
// without having run any code and the dict's own look-up starts over; so results, and
// errors of a key's comparison, are those of dict.get and dict[key].
//
// Soundness, by kind of fault:
// - borrowed across code: an entry's value is owned the moment the look-up returns.
// - paired kept values: none kept.
// - skipped reads: only an exact dict's `get` and `__getitem__`, which no class can change.
// - pins: the look-up of str keys, probed at initialisation, is the interpreter's own.
#pragma once

#include <Python.h>

#include "fast/ledger.hpp"
#include "fast/str_keys.hpp"  // the reads of dicts of str keys, which run no code
#include "fast/unicode.hpp"
#include "runtime/ops.hpp"
#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// The entry of `key` in exact dict `dict`, hashed and found as the dict would: its value
// is null when the key is not there. Null with the exception of a failed hash or comparison.
PyDictEntry* exact_key_entry(PyObject* dict, PyObject* key);

// Out of line, in dict.cpp: one copy for the many places a tile takes these (README.md).

// fast: `o[key]`; an exact dict's entry found as above (a missing key raises dict[key]'s
// KeyError: an exact dict has no __missing__), anything else by the general path.
Ref item(Obj o, Obj key);

// fast: `mapping.get(key)` and `mapping.get(key, fallback)`; an exact dict's `get` is
// dict.get itself, done without the bound method; anything else calls its own `get`.
Ref get(Obj mapping, PyObject* key);
Ref get(Obj mapping, PyObject* key, Obj fallback);

// fast: `str(mapping.get(key, fallback))`.
Ref str_of_get(Obj mapping, PyObject* key, Obj fallback);

}  // namespace fast
}  // namespace zt

// Texts that must not show up in error reports (the access token).
#pragma once

#include <Python.h>

#include "runtime/ref.hpp"

namespace zt {

// `text.encode(encoding)`. When the codec refuses the text, the encode or
// decode error is raised again with its encoding, positions and reason but with
// an `object` of as many stand-ins as the text had characters (U+FFFD in unicode,
// byte 0xff in a byte string): the interpreter's error otherwise carries the whole
// text in its repr and one character of it in its message.
Ref encode_secret(Obj text, PyObject* encoding);

}  // namespace zt

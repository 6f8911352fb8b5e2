// Texts that must not show up in error reports (the access token).
#pragma once

#include <Python.h>

#include "runtime/ref.hpp"

namespace zt {

// `text.encode(encoding)`. When the codec refuses the text, the encode or
// decode error is raised again with its encoding, position and reason but with
// an `object` of as many "?" as the text had characters: the interpreter's error
// otherwise carries the whole text in its repr and one character of it in its message.
Ref encode_secret(Obj text, PyObject* encoding);

}  // namespace zt

// The fast paths of the picture cache names: the digest of a URL computed here
// (fast/md5.hpp) instead of through a hash object of the namespace's hashlib, and the
// cache folder and digest that the pictures of one call share (call_readings.hpp).
#pragma once

#include <Python.h>

#include "runtime/function.hpp"
#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// At initialisation, after the namespace is bound: remembers `hashlib` and
// `hashlib.md5`, `GetTempDir` and `config`.
void pin_picture();

// fast: `hashlib.md5(url).hexdigest()` for an exact str URL while the namespace's
// `hashlib` and its `md5` are those of initialisation; within a call, the digest of
// the URL digested last is reused when the URL has the same bytes. An empty Ref
// with no exception pending when it declines; the caller then uses the hash object.
Ref url_digest(Obj url);

// fast: `self.getPicPath(url, kind)`, asked by a tile's own picture step. When the
// tile's getPicPath is the module's own function `own`, it runs without a bound
// method (inside the two recursion checks of the calls it replaces), and that run
// may share the call's cache folder (cache_folder below); anything else is called
// as it is, and reads the folder as its own code does.
Ref picture_path(Obj self, Obj url, PyObject* kind, const FunctionSpec& own);

// fast: `GetTempDir()` in the getPicPath run whose arguments are `argv`. In a run
// that picture_path started, while the namespace's `GetTempDir` and `config` are
// those of initialisation: the first such run of a call reads it and keeps the
// text, and the further ones reuse it while `ZARPTMPDIR` is still the object of that
// reading. Every other run reads GetTempDir() itself.
Ref cache_folder(PyObject* const* argv);

}  // namespace fast
}  // namespace zt

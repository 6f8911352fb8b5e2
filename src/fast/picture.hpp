// The fast path of the picture cache names: the MD5 digest of a URL computed here
// (fast/md5.hpp) instead of through a hash object of the namespace's hashlib.
#pragma once

#include <Python.h>

#include "runtime/ref.hpp"

namespace zt {
namespace fast {

// At initialisation, after the namespace is bound: remembers `hashlib` and
// `hashlib.md5`.
void pin_picture();

// fast: `hashlib.md5(url).hexdigest()` for an exact str URL while the namespace's
// `hashlib` and its `md5` are those of initialisation. An empty Ref with no
// exception pending when it declines; the caller then uses the hash object.
Ref url_digest(Obj url);

}  // namespace fast
}  // namespace zt

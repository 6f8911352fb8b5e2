// The guarded fast paths, the floor above the Python mechanics of runtime/ (README.md).
// A line of a model, request, host or utility file that may take one says so with the
// prefix `fast::`; every other line is the general path of runtime/.
#pragma once

namespace zt {
namespace fast {

// At initialisation, once the namespace is bound: the fast paths probe the
// interpreter's structures they read. Then the users of the shortcuts that stand in for
// names of the namespace hand them those names, and each remembers the objects bound
// to them (pin.hpp: pin_stamp, pin_url_digest, guard_cache_folder).
// A probe that finds something other than the interpreter's own declines: its shortcut
// stays off, with no error. False with the error that stopped a probe (memory ran out):
// the import fails with it, and the next import probes everything afresh, each probe
// setting what it found in place of what an earlier one left.
bool init();

}  // namespace fast
}  // namespace zt

// The guarded fast paths, the floor above the Python mechanics of runtime/ (README.md).
// A line of a model, request, host or utility file that may take one says so with the
// prefix `fast::`; every other line is the general path of runtime/.
#pragma once

namespace zt {
namespace fast {

// At initialisation, once the namespace is bound: each fast path remembers the
// objects it stands in for (pin.hpp) and probes the interpreter's structures it reads.
void init();

}  // namespace fast
}  // namespace zt

// The guarded fast paths, the floor above the Python mechanics of runtime/.
//
// Each fast path stands beside its guard and answers exactly as the general path
// would, or declines and lets it answer. A line of a model, request, host or utility
// file that may take one says so with the prefix `fast::` (`fast::get(json, ...)`,
// `fast::attr(...)`); every other line is the general path of runtime/. README.md
// holds the ledger of what each shortcut costs and saves.
#pragma once

namespace zt {
namespace fast {

// At initialisation, once the namespace is bound: each fast path remembers the
// objects it stands in for (pin.hpp) and probes the interpreter's structures it reads.
void init();

}  // namespace fast
}  // namespace zt

/*
 * Fills the constants table K by expanding constants.def into slot and text pairs and interning
 * each text.
 */
#include "runtime/constants.hpp"

// The build defines the service's base URLs (cmake/ZarpEndpoints.cmake).
#if !defined(ZARP_MAIN_URL) || !defined(ZARP_SEARCH_URL)
#error "ZARP_MAIN_URL and ZARP_SEARCH_URL are defined by the build (cmake/ZarpEndpoints.cmake)"
#endif

namespace zt {

// Static storage starts zeroed, so a null slot means "not made yet", which is what
// init_constants() tests.
Constants K;

int init_constants() {
    struct Entry {
        PyObject** slot;
        const char* text;
    };
    const Entry entries[] = {
#define ZT_NAME(ident) {&K.ident, #ident},
#define ZT_TEXT(ident, text) {&K.ident, text},
#include "constants.def"
#undef ZT_NAME
#undef ZT_TEXT
    };
    for (const Entry& entry : entries) {
        if (*entry.slot == nullptr) {
            *entry.slot = PyString_InternFromString(entry.text);
            // Slots filled before a failure stay filled, so a later call resumes with the missing
            // ones.
            if (*entry.slot == nullptr) {
                return -1;
            }
        }
    }
    return 0;
}

}  // namespace zt

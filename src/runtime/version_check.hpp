// The interpreter version test of initialisation, free of the interpreter so it
// can be tested with any version text.
#pragma once

#include <cstddef>
#include <cstdio>

namespace zt {

// `built` is the "major.minor" text the module was built for; `running` the
// running interpreter's version text. Only the first three characters of the
// running text are taken, and of those only the first and third are compared.
// The first three characters of a version text (fewer if it is shorter).
inline void first_three(char (&out)[4], const char* text) {
    out[0] = out[1] = out[2] = out[3] = 0;
    for (int i = 0; i < 3 && text[i] != 0; ++i) {
        out[i] = text[i];
    }
}

inline bool python_versions_match(const char* built, const char* running) {
    char rt[4];
    first_three(rt, running);
    return built[0] == rt[0] && built[0] != 0 && built[1] != 0 && built[2] == rt[2];
}

// The RuntimeWarning text for a mismatch, into `out`.
inline void python_version_warning(char* out, std::size_t size, const char* built, const char* running,
                                   const char* module) {
    char rt[4];
    first_three(rt, running);
    std::snprintf(out, size, "compiletime version %s of module '%.100s' does not match runtime version %s", built,
                  module, rt);
}

}  // namespace zt

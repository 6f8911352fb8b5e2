/*
 * Checks that a running interpreter's version string is matched by its major and minor digits,
 * with too short strings counting as a mismatch, and how the mismatch warning is worded.
 */
#include "runtime/version_check.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PythonVersion, MatchesOnMajorAndMinorDigitOnly) {
    struct Case {
        const char* running;
        bool match;
    } cases[] = {
        {"2.7.13 (default, Sep 26 2018, 18:42:22) \n[GCC 6.3.0]", true},
        {"2.7.18", true},
        {"2.7", true},
        {"2.6.9", false},
        {"3.7.1", false},
        {"2", false},
        {"", false},
        // Only the third character is compared: 2.70 reads like 2.7.
        {"2.70", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zt::python_versions_match("2.7", c.running), c.match) << c.running;
    }
}

TEST(PythonVersion, WarningText) {
    char text[200];
    zt::python_version_warning(text, sizeof text, "2.7", "2.6.9 (r269:1)", "src.zarptools");
    // The running version is cut to "2.6", dropping ".9 (r269:1)"; EXPECT_STREQ also relies on the
    // text being NUL-terminated within the buffer.
    EXPECT_STREQ(text, "compiletime version 2.7 of module 'src.zarptools' does not match runtime version 2.6");
}

}  // namespace

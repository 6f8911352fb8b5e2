// The picture cache names' MD5 against the test suite of RFC 1321 (A.5) and
// lengths around the padding boundaries.
#include "fast/md5.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hashes all bytes of text and returns a string, so that EXPECT_EQ compares contents rather than
// pointers.
std::string digest_of(const std::string& text) {
    char hex[zt::md5::kHexLength];
    zt::md5::hex_digest(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hex);
    // The explicit length is needed because hex holds digits only: the expected values have 32
    // characters, and a terminator counted in kHexLength would fail the comparisons.
    return std::string(hex, sizeof hex);
}

TEST(Md5, RfcTestSuite) {
    EXPECT_EQ(digest_of(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(digest_of("a"), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(digest_of("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digest_of("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(digest_of("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
    EXPECT_EQ(digest_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              "d174ab98d277d9f5a5611c2c9f419d9f");
    EXPECT_EQ(digest_of("1234567890123456789012345678901234567890123456789012345678901234567890123456789"
                        "0"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

// Lengths around the one- and two-block padding cases and whole blocks.
TEST(Md5, PaddingBoundaries) {
    // Padding adds a 0x80 byte and an 8-byte length: 55 + 1 + 8 = 64 just fits one block, while 56
    // spills into a second; 119 and 120 repeat this after one whole block. At 64 and 128 no
    // message bytes are left over, so padding takes a block of its own.
    struct Case {
        std::size_t length;
        const char* digest;
    } cases[] = {
        {55, "04364420e25c512fd958a70738aa8f72"},  {56, "668a72d5ba17f08e62dabcafad6db14b"},
        {63, "7dc2ca208106a2f703567bdff99d8981"},  {64, "c1bb4f81d892b2d57947682aeb252456"},
        {65, "1bc932052302d074bdec39795fe00cf6"},  {119, "ab347a5f68c8a443cfcddc633f12c24f"},
        {120, "fb98667f98096de92620b64f46e1c5b5"}, {128, "d69cb61a6ee87200676eb0d4b90edbcb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(digest_of(std::string(c.length, 'x')), c.digest) << c.length;
    }
}

}  // namespace

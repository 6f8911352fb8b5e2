// MD5 (RFC 1321) of a byte buffer, as 32 lower-case hexadecimal digits.
//
// Written from the RFC for the picture cache names: hashing a short URL here costs
// a fraction of creating, feeding and reading a hash object through the interpreter.
// No state, no allocation; header-only so it is usable without the interpreter.
//
// Soundness: no interpreter objects, no state; nothing to borrow, keep, skip or pin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zt {
namespace md5 {

namespace detail {

inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// The shift amounts of each round and the constants floor(abs(sin(i + 1)) * 2^32) (RFC 1321, 3.4).
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr char kHexDigits[] = "0123456789abcdef";

// One 64-byte block into the state (RFC 1321, 3.4): four rounds of sixteen steps,
// unrolled so that every message index and shift is a constant.
inline void block(uint32_t state[4], const unsigned char* p) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = static_cast<uint32_t>(p[4 * i]) | static_cast<uint32_t>(p[4 * i + 1]) << 8 |
               static_cast<uint32_t>(p[4 * i + 2]) << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        const uint32_t f = round == 0   ? (b & c) | (~b & d)
                           : round == 1 ? (b & d) | (c & ~d)
                           : round == 2 ? b ^ c ^ d
                                        : c ^ (b | ~d);
        const int k = round == 0 ? i : round == 1 ? (5 * i + 1) % 16 : round == 2 ? (3 * i + 5) % 16 : (7 * i) % 16;
        const uint32_t rotated = b + rotl(a + f + kSine[i] + m[k], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace detail

constexpr std::size_t kHexLength = 32;

// Writes the digest of `data[0..size)` as 32 lower-case hexadecimal digits to `hex`
// (no terminating zero).
inline void hex_digest(const unsigned char* data, std::size_t size, char hex[kHexLength]) {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::size_t whole = size & ~static_cast<std::size_t>(63);
    for (std::size_t at = 0; at < whole; at += 64) {
        detail::block(state, data + at);
    }
    // Padding (RFC 1321, 3.1 and 3.2): a one bit, zeros, then the length in bits,
    // little-endian, over one or two final blocks.
    unsigned char tail[128];
    std::size_t rest = size - whole;
    std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    std::size_t tail_size = rest < 56 ? 64 : 128;
    std::memset(tail + rest + 1, 0, tail_size - rest - 1);
    uint64_t bits = static_cast<uint64_t>(size) << 3;
    for (int i = 0; i < 8; ++i) {
        tail[tail_size - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    for (std::size_t at = 0; at < tail_size; at += 64) {
        detail::block(state, tail + at);
    }
    for (int i = 0; i < 16; ++i) {
        unsigned byte = (state[i / 4] >> (8 * (i % 4))) & 0xff;
        hex[2 * i] = detail::kHexDigits[byte >> 4];
        hex[2 * i + 1] = detail::kHexDigits[byte & 15];
    }
}

}  // namespace md5
}  // namespace zt

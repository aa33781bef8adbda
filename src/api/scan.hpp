#pragma once

// Finding where a plain run inside a JSON string ends: at its first quotation mark, backslash or
// control character. The reader uses skip_plain; the byte loop is here too, so that the benchmark
// can run both side by side and the tests can check one against the other.

#include <bit>
#include <cstdint>
#include <cstring>

namespace api::scan {

constexpr bool ends_plain_run(char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// One byte at a time: the first byte from p on that ends a plain run, or end.
inline const char* bytes(const char* p, const char* end) {
    while (p != end && !ends_plain_run(*p)) {
        ++p;
    }
    return p;
}

// The high bit of each of the eight bytes of x that ends a plain run. Exact for every byte: the sums
// stay within their bytes (no carry or borrow reaches the next one), so the first flagged byte is
// right in either byte order.
constexpr std::uint64_t special_bytes(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t low7 = ones * 0x7F;
    constexpr std::uint64_t highs = ones * 0x80;
    // Adding 0x7F to the low seven bits sets the high bit unless they are all zero.
    auto zero_bytes = [](std::uint64_t v) { return ~(((v & low7) + low7) | v) & highs; };
    // Adding 0x60 sets it when they are 0x20 or more; a set high bit of its own is no control either.
    const std::uint64_t below_space = ~(((x & low7) + ones * 0x60) | x) & highs;
    return below_space | zero_bytes(x ^ (ones * '"')) | zero_bytes(x ^ (ones * '\\'));
}

// Eight bytes at a time. `order` is the byte order of the machine; only tests pass the other one,
// which loads each word byte-swapped, as that machine would see it.
template <std::endian order = std::endian::native>
inline const char* words(const char* p, const char* end) {
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if constexpr (order != std::endian::native) {
            word = std::byteswap(word);
        }
        const std::uint64_t special = special_bytes(word);
        if (special != 0) {
            // The byte first in memory is the least significant one on a little-endian machine.
            if constexpr (order == std::endian::little) {
                return p + std::countr_zero(special) / 8;
            } else {
                return p + std::countl_zero(special) / 8;
            }
        }
        p += 8;
    }
    return bytes(p, end);
}

// The scan the reader uses. Eight bytes at a time takes about two thirds of the byte loop's time
// on message texts; sixteen at a time with SSE2 was no faster, their runs being short.
inline const char* skip_plain(const char* p, const char* end) {
    return words(p, end);
}

} // namespace api::scan

// A byte-level step shared by the JSON reader and writer: finding the run of a
// string that needs no attention, eight bytes at a time. (One UTF-8 sequence
// is checked by utf8.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace shell::json_scan {

// Bytes from `p` that a JSON string holds as they are: no quote, no
// backslash, no control character and nothing outside ASCII (which the
// caller checks on its own). A word with a candidate is finished byte by byte.
inline std::size_t plain_run(const char* p, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const char* start = p;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t quote = word ^ (kOnes * '"');
        const std::uint64_t backslash = word ^ (kOnes * '\\');
        const std::uint64_t hits = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                   ((word - kOnes * 0x20) & ~word) | word;
        if (hits & kHighs) break;
        p += 8;
    }
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p;
    }
    return static_cast<std::size_t>(p - start);
}

}  // namespace shell::json_scan

// UTF-8 checks for bytes from outside: file content, names the operating
// system hands us, start pages, launcher property lists, loopback requests,
// the bridge's JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::utf8 {

// The length of the well-formed sequence at `p` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when it is not one; then
// `ill_formed`, when given, is set to the length of the maximal ill-formed
// prefix. In the header: the JSON reader and writer call it per character.
inline std::size_t sequence_length(const char* p, std::size_t available, std::size_t* ill_formed = nullptr) {
    const auto at = [p](std::size_t k) { return static_cast<unsigned char>(p[k]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;

    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        if (ill_formed) *ill_formed = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (k >= available || at(k) < lo || at(k) > hi) {
            if (ill_formed) *ill_formed = k;
            return 0;
        }
    }
    return length;
}

// Appends the code point `c` (at most U+10FFFF) in UTF-8.
void append(std::string& out, char32_t c);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// The bytes with every maximal ill-formed subsequence replaced by one U+FFFD,
// the usual substitution practice, so the result is always valid UTF-8 and
// matches what other lossy decoders make of the same input.
std::string lossy(std::string_view bytes);

}  // namespace shell::utf8

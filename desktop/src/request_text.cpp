/*
 * Checks or repairs UTF-8 by stepping from one lead byte to the next. Both public functions rely
 * on sequence_at: the check stops at its first 0, while the repair replaces the bad part and goes
 * on.
 */
#include "request_text.h"

namespace request_text {

namespace {

// Length of the well-formed sequence starting at `i`, or 0 when it is
// ill-formed; `consumed` is then the length of its maximal subpart (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& consumed) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    consumed = 1;
    if (lead < 0x80) return 1;
    std::size_t length;
    // Some lead bytes narrow this range to shut out overlong forms, surrogates and values above
    // U+10FFFF: E0 80 fails because 80 is below A0.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, lo = 0xA0;
    else if (lead == 0xED) length = 3, hi = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, lo = 0x90;
    else if (lead == 0xF4) length = 4, hi = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char c = byte(i + k);
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) return 0;
        // Counts the bytes that fitted so far. In E2 82 41 it reaches 2 before 41 fails, so the
        // repair writes one replacement and keeps the "A".
        consumed = k + 1;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t consumed;
        std::size_t n = sequence_at(bytes, i, consumed);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t consumed;
        std::size_t n = sequence_at(bytes, i, consumed);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // At least 1, so the loop advances on bad input too.
            i += consumed;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace request_text

/*
 * Checks and repairs UTF-8 one sequence at a time. Both public functions walk the bytes with
 * sequence_length, whose sign tells good from bad and whose size tells how far to move; it is
 * never zero, so the loops end. It reads the first byte unchecked, so its input must not be empty.
 */
#include "utf8_text.h"

namespace {

// Length of the well-formed sequence at the start of `s`, or, when it is
// ill-formed, minus the length of its maximal ill-formed prefix (at least 1).
int sequence_length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;

    int need = 0;
    // E0 and F0 raise lo to shut out overlong forms; ED lowers hi against surrogates, F4 against
    // values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead == 0xE0) {
        need = 2, lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        need = 2;
    } else if (lead == 0xED) {
        need = 2, hi = 0x9F;
    } else if (lead == 0xF0) {
        need = 3, lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        need = 3;
    } else if (lead == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        // 80 to C1 and F5 to FF start no sequence.
        return -1;
    }

    for (int i = 1; i <= need; ++i) {
        // Input ends early: a final E2 82 gives -2, so one replacement covers both bytes.
        if (static_cast<std::size_t>(i) >= s.size()) return -i;
        const unsigned char c = byte(i);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // The offending byte is not counted and is read again as a lead: C3 28 gives -1 and keeps
        // the "(".
        if (c < min || c > max) return -i;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const int n = sequence_length(bytes);
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const int n = sequence_length(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(n)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
            out.append(replacement);
            bytes.remove_prefix(static_cast<std::size_t>(-n));
        }
    }
    return out;
}

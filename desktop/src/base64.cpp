/*
 * Encodes bytes as padded base64 and decodes it back, refusing text that is not in canonical
 * padded form. encode_append grows the output once and fills the new end, three bytes to four
 * symbols; encode is the same on an empty string. Both decoders run decode_into, which looks
 * symbols up in a table built at compile time and reports how many bytes it wrote. decode gives it
 * a separate buffer, decode_in_place the text's own.
 */
#include "base64.h"

#include <array>
#include <cstdint>

namespace qv::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kPad = '=';
// Real symbol values are 0 to 63, so this one is told apart by its two top bits, which decode_into
// tests for four symbols at once.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    // '=' gets no entry, so padding met before the final quad fails there as an invalid symbol.
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr auto kTable = make_table();

// The byte is shown as a number, not a character: a stray '=' reads "Invalid symbol 61".
std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

void encode_append(std::string_view bytes, std::string& out) {
    const std::size_t start = out.size();
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols. This may move the
    // buffer, so `bytes` must not be a view into `out`.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* o = out.data() + start;
    // Goes through unsigned char because a plain char from 0x80 up may be negative and would
    // spread ones over the other bytes of the group.
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        o[0] = kAlphabet[n >> 18 & 63];
        o[1] = kAlphabet[n >> 12 & 63];
        o[2] = kAlphabet[n >> 6 & 63];
        o[3] = kAlphabet[n & 63];
        o += 4;
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    // One or two bytes are left, and the absent ones count as zero bits. "A" (0x41) gives n =
    // 0x410000, whose top two groups are 16 and 16, hence "QQ==".
    const std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    o[0] = kAlphabet[n >> 18 & 63];
    o[1] = kAlphabet[n >> 12 & 63];
    o[2] = rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    o[3] = '=';
}

std::string encode(std::string_view bytes) {
    std::string out;
    encode_append(bytes, out);
    return out;
}

namespace {

// The checks run in the reference decoder's order, so that input with more
// than one fault reports the same fault: a stray last byte first, then the
// full quads in order, then the final (possibly padded) quad.
//
// Output is written through `out`, which may be the input's own buffer: the
// bytes of a quad never land beyond the quad they came from.
bool decode_into(std::string_view text, char* out, std::size_t& written, std::string& error) {
    written = 0;
    const std::size_t length = text.size();
    const std::size_t rem = length % 4;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };

    if (rem == 1) {
        const unsigned char last = byte(length - 1);
        if (last != kPad && kTable[last] == kInvalid) {
            error = invalid_symbol(length - 1, last);
            return false;
        }
    }

    // Every quad but the last is decoded here; the last may carry padding.
    std::size_t body = length - rem;
    // A full final quad is held back because it may end in '='. The size test keeps empty input
    // from wrapping below zero.
    if (rem == 0 && body >= 4) body -= 4;

    char* o = out;
    for (std::size_t i = 0; i < body; i += 4) {
        const std::uint32_t a = kTable[byte(i)], b = kTable[byte(i + 1)], c = kTable[byte(i + 2)],
                            d = kTable[byte(i + 3)];
        if ((a | b | c | d) & 0xC0) {  // a symbol outside the alphabet
            // The combined test only says that one of the four is bad; this finds the first, whose
            // offset is reported.
            for (std::size_t k = 0; k < 4; ++k)
                if (kTable[byte(i + k)] == kInvalid) {
                    error = invalid_symbol(i + k, byte(i + k));
                    return false;
                }
        }
        const std::uint32_t n = a << 18 | b << 12 | c << 6 | d;
        o[0] = static_cast<char>(n >> 16 & 0xFF);
        o[1] = static_cast<char>(n >> 8 & 0xFF);
        o[2] = static_cast<char>(n & 0xFF);
        o += 3;
    }

    std::uint8_t morsels[4] = {0, 0, 0, 0};
    std::size_t morsel_count = 0;
    std::size_t padding = 0;
    std::size_t first_padding = 0;
    unsigned char last_symbol = 0;
    for (std::size_t i = body; i < length; ++i) {
        const unsigned char b = byte(i);
        const std::size_t index = i - body;
        if (b == kPad) {
            // One symbol carries only 6 bits, less than a byte, so padding cannot start before the
            // third place: "Q===" fails at offset 1.
            if (index < 2) {
                error = invalid_symbol(i, b);
                return false;
            }
            if (padding == 0) first_padding = i;
            ++padding;
            continue;
        }
        // A symbol after padding is blamed on the first '=', not on itself: "QQ=A" reports symbol
        // 61 at offset 2.
        if (padding > 0) {
            error = invalid_symbol(first_padding, kPad);
            return false;
        }
        last_symbol = b;
        const std::uint8_t v = kTable[b];
        if (v == kInvalid) {
            error = invalid_symbol(i, b);
            return false;
        }
        morsels[morsel_count++] = v;
    }

    // A lone symbol after the full quads, as in "QUJDR", reports length 5. Empty input passes and
    // decodes to nothing.
    if (length > 0 && morsel_count < 2) {
        error = "Invalid input length: " + std::to_string(body + morsel_count);
        return false;
    }
    // Padding is required, not optional: "QQ" and "QQ=" both stop here.
    if ((padding + morsel_count) % 4 != 0) {
        error = "Invalid padding";
        return false;
    }

    const std::size_t tail_bytes = morsel_count * 6 / 8;
    // The symbols are packed from the top bit down, so the first decoded byte is bits 24 to 31.
    const std::uint32_t n = std::uint32_t(morsels[0]) << 26 | std::uint32_t(morsels[1]) << 20 |
                            std::uint32_t(morsels[2]) << 14 | std::uint32_t(morsels[3]) << 8;
    // Bits the canonical encoding leaves zero must be zero.
    const std::uint32_t unused = tail_bytes == 0 ? ~0u : ~0u >> (tail_bytes * 8);
    // "QQ==" gives n = 0x41000000 and passes against the mask 0x00FFFFFF. "QR==" would yield the
    // same byte but leaves 0x00100000 set, so it is refused.
    if (n & unused) {
        error = "Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(body + morsel_count - 1) + ".";
        return false;
    }
    for (std::size_t k = 0; k < tail_bytes; ++k) *o++ = static_cast<char>(n >> (24 - 8 * k) & 0xFF);
    written = static_cast<std::size_t>(o - out);
    return true;
}

}  // namespace

bool decode(std::string_view text, std::string& out, std::string& error) {
    // Three bytes for each full quad, and three more to cover a partial one. After a failure
    // `written` is 0, so the resize below leaves `out` empty.
    out.assign(text.size() / 4 * 3 + 3, '\0');
    std::size_t written = 0;
    const bool ok = decode_into(text, out.data(), written, error);
    out.resize(written);
    return ok;
}

bool decode_in_place(std::string& text, std::string& error) {
    std::size_t written = 0;
    // Returns before the resize, so a failed text keeps its length though its front may already be
    // overwritten.
    if (!decode_into(text, text.data(), written, error)) return false;
    text.resize(written);
    return true;
}

}  // namespace qv::base64

#include "base64.h"

#include <array>
#include <cstdint>

namespace qv::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t n = at(i) << 16;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += '=';
    }
    return out;
}

// The checks run in the reference decoder's order, so that input with more
// than one fault reports the same fault: a stray last byte first, then the
// full quads in order, then the final (possibly padded) quad.
bool decode(std::string_view text, std::string& out, std::string& error) {
    out.clear();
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
    if (rem == 0 && body >= 4) body -= 4;

    out.reserve(length / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint8_t v = kTable[byte(i + k)];
            if (v == kInvalid) {
                error = invalid_symbol(i + k, byte(i + k));
                return false;
            }
            n = n << 6 | v;
        }
        out += static_cast<char>(n >> 16 & 0xFF);
        out += static_cast<char>(n >> 8 & 0xFF);
        out += static_cast<char>(n & 0xFF);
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
            if (index < 2) {
                error = invalid_symbol(i, b);
                return false;
            }
            if (padding == 0) first_padding = i;
            ++padding;
            continue;
        }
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

    if (length > 0 && morsel_count < 2) {
        error = "Invalid input length: " + std::to_string(body + morsel_count);
        return false;
    }
    if ((padding + morsel_count) % 4 != 0) {
        error = "Invalid padding";
        return false;
    }

    const std::size_t tail_bytes = morsel_count * 6 / 8;
    const std::uint32_t n = std::uint32_t(morsels[0]) << 26 | std::uint32_t(morsels[1]) << 20 |
                            std::uint32_t(morsels[2]) << 14 | std::uint32_t(morsels[3]) << 8;
    // Bits the canonical encoding leaves zero must be zero.
    const std::uint32_t unused = tail_bytes == 0 ? ~0u : ~0u >> (tail_bytes * 8);
    if (n & unused) {
        error = "Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(body + morsel_count - 1) + ".";
        return false;
    }
    for (std::size_t k = 0; k < tail_bytes; ++k) out += static_cast<char>(n >> (24 - 8 * k) & 0xFF);
    return true;
}

}  // namespace qv::base64

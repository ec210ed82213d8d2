/*
 * Turns a command's JSON arguments into typed values and words the first mismatch for the page.
 * Each reader method fetches its value through required() or optional(), and most then hand it to
 * a decode helper that returns a reason, or nothing on success. fail() wraps that reason with the
 * key and command and keeps it, after which fetches yield nothing. Callers therefore read all
 * their keys in order and look at ok() before using any result.
 */
#include "command_args.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <utility>

#include "shell/utf8.h"

namespace {

using shell::Json;

// These complete "expected ..." in the failure texts, so changing one changes what the page is
// shown.
const char* const kString = "a string";
const char* const kBoolean = "a boolean";
const char* const kU64 = "u64";
const char* const kU32 = "u32";
const char* const kSequence = "a sequence";
const char* const kIconPng = "struct IconPng";
const char* const kIconPngArray = "struct IconPng with 2 elements";

// The unsigned test comes first because the JSON library also counts unsigned numbers as integers;
// read as signed, a value above the int64 range would come out wrong.
std::string quoted_number(const Json& value) {
    if (value.is_number_unsigned()) return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    if (value.is_number_integer()) return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    return "floating point `" + float_text(value.get<double>()) + "`";
}

// Scalars are shown with their value, containers only by kind, so a large array or object does not
// end up in the message.
std::string unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
        case Json::value_t::number_float: return quoted_number(value);
        case Json::value_t::string: return "string " + debug_string(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "byte array";
    }
}

// For a number of an acceptable kind but out of range; a value of the wrong kind goes to
// invalid_type_text instead.
std::string invalid_value_text(const Json& value, const std::string& expected) {
    return "invalid value: " + unexpected(value) + ", expected " + expected;
}

std::string invalid_length_text(std::size_t length, const std::string& expected) {
    return "invalid length " + std::to_string(length) + ", expected " + expected;
}

// Unsigned integer of at most `max`, with the reason on failure.
std::optional<std::string> decode_unsigned(const Json& value, std::uint64_t max, const char* expected,
                                           std::uint64_t& out) {
    // For a u32, 4294967296 is one above `max` and gives "invalid value: integer `4294967296`,
    // expected u32".
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > max) return invalid_value_text(value, expected);
        out = n;
        return std::nullopt;
    }
    // Negative numbers arrive here, as do positive ones stored as signed. The sign is tested
    // before the cast, which would turn -1 into a huge value.
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return invalid_value_text(value, expected);
        out = static_cast<std::uint64_t>(n);
        return std::nullopt;
    }
    // Floats are refused even when whole: 5.0 gives "invalid type: floating point `5.0`, expected
    // u32".
    return invalid_type_text(value, expected);
}

std::optional<std::string> decode_string(const Json& value, std::string& out) {
    if (!value.is_string()) return invalid_type_text(value, kString);
    out = value.get<std::string>();
    return std::nullopt;
}

// An IconPng from {"size", "data"} (other keys ignored; keys are met in
// sorted order, so a bad "data" is reported before a bad "size") or from
// [size, data].
std::optional<std::string> decode_icon(const Json& value, IconPng& out) {
    // Held in 64 bits for decode_unsigned and narrowed only on success; the u32 limit passed there
    // makes the later cast lossless. A failure may leave `out` with its data already set, so
    // callers must discard it.
    std::uint64_t size = 0;
    if (value.is_object()) {
        bool have_size = false, have_data = false;
        for (const auto& [key, field] : value.items()) {
            if (key == "size") {
                if (auto reason = decode_unsigned(field, std::numeric_limits<std::uint32_t>::max(), kU32, size))
                    return reason;
                have_size = true;
            } else if (key == "data") {
                if (auto reason = decode_string(field, out.data)) return reason;
                have_data = true;
            }
        }
        // Reached only when the keys that are present decoded well. A null counts as present and
        // has already failed as a type mismatch.
        if (!have_size) return std::string("missing field `size`");
        if (!have_data) return std::string("missing field `data`");
        out.size = static_cast<std::uint32_t>(size);
        return std::nullopt;
    }
    if (value.is_array()) {
        // The elements are checked in turn and the length only where it matters: ["x"] is reported
        // for its bad size, [1] for its length, and an array of three only after its first two
        // decode.
        if (value.empty()) return invalid_length_text(0, kIconPngArray);
        if (auto reason = decode_unsigned(value[0], std::numeric_limits<std::uint32_t>::max(), kU32, size))
            return reason;
        if (value.size() < 2) return invalid_length_text(1, kIconPngArray);
        if (auto reason = decode_string(value[1], out.data)) return reason;
        if (value.size() > 2) return invalid_length_text(value.size(), kIconPngArray);
        out.size = static_cast<std::uint32_t>(size);
        return std::nullopt;
    }
    return invalid_type_text(value, kIconPng);
}

// Characters Debug shows as \u{...}: controls, invisible format characters
// and the common combining marks. Not the full Unicode tables, which no
// argument the page sends is likely to need.
bool shown_escaped(char32_t c) {
    // Both ends of a range are included, so a single character is written as a pair of equal
    // values.
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x00, 0x1F},       {0x7F, 0x9F},       {0xAD, 0xAD},       {0x300, 0x36F},
        {0x483, 0x489},     {0x61C, 0x61C},     {0x180E, 0x180E},   {0x1AB0, 0x1AFF},
        {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
        {0x20D0, 0x20FF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
    };
    for (const auto& [low, high] : kRanges)
        if (c >= low && c <= high) return true;
    return false;
}

}  // namespace

std::string float_text(double value) {
    char buffer[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double,
    // such as "1.5e+00". The code below only moves the point.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "0.0";
    std::string text(buffer, end);

    std::string sign;
    if (!text.empty() && text[0] == '-') {
        sign = "-";
        text.erase(0, 1);
    }
    const auto e = text.find('e');
    const int exponent = std::stoi(text.substr(e + 1));
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;

    // For 1.5 the digits are "15" and the exponent 0, so k = -1 and kk = 1: one digit goes before
    // the point.
    const int length = static_cast<int>(digits.size());
    const int k = exponent - (length - 1);  // value = digits * 10^k
    const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
    std::string out = sign;
    // A whole number gets its zeros back: 1e15 has k = 15 and kk = 16 and is written out in full,
    // while 1e16 has kk = 17 and becomes "1e16". Zero has k = 0 and gives "0.0".
    if (k >= 0 && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 1e-5 has kk = -4, so four zeros precede the digit: "0.00001". With 1e-6, kk is -5 and
        // the exponent form takes over.
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(kk - 1);
    } else {
        // With several digits the point follows the first: "125" with kk = 21 gives "1.25e20".
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

std::string debug_string(const std::string& value) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < value.size()) {
        const auto lead = static_cast<unsigned char>(value[i]);
        // The lead byte alone decides the length, which suits valid UTF-8. The bytes C3 A9 give 3,
        // then 3 << 6 | 0x29 = 0xE9.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        // The bound on i + k keeps a sequence cut off at the end from reading past the string.
        for (std::size_t k = 1; k < length && i + k < value.size(); ++k)
            c = c << 6 | (static_cast<unsigned char>(value[i + k]) & 0x3F);
        i += length;
        switch (c) {
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (shown_escaped(c)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
            out += hex;
        } else {
            shell::utf8::append(out, c);
        }
    }
    return out + "\"";
}

std::string invalid_type_text(const Json& value, const std::string& expected) {
    return "invalid type: " + unexpected(value) + ", expected " + expected;
}

// The reader keeps a reference to `args`, so they must outlive it. Built this way it leaves them
// unchanged, and take_text copies.
ArgReader::ArgReader(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

// Chosen for arguments the caller can modify; the extra pointer is what lets take_text empty a
// string in them.
ArgReader::ArgReader(std::string command, Json& args)
    : command_(std::move(command)), args_(args), owned_args_(&args) {}

void ArgReader::fail(const char* key, const std::string& reason) {
    // Later failures are dropped, so the order in which a command reads its keys decides which
    // error is reported.
    if (!error_) error_ = shell::invalid_args_text(key, command_, reason);
}

// Returns nullptr for an absent key, a null or arguments that are not an object, and records no
// error for any of them.
const Json* ArgReader::optional(const char* key) {
    if (error_ || !args_.is_object()) return nullptr;
    const auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json* ArgReader::required(const char* key) {
    if (error_) return nullptr;
    if (args_.is_object()) {
        const auto it = args_.find(key);
        // A null is handed on as a value, so the caller reports it as a wrong type and not as a
        // missing key.
        if (it != args_.end()) return &*it;
    }
    fail(key, "command " + command_ + " missing required key " + key);
    return nullptr;
}

// An empty result may be a real empty string or a failure; only ok() tells them apart.
std::string ArgReader::text(const char* key) {
    std::string out;
    if (const Json* value = required(key))
        if (auto reason = decode_string(*value, out)) fail(key, *reason);
    return out;
}

std::string ArgReader::take_text(const char* key) {
    // Takes only what is certain to succeed. A missing key, a wrong type or an earlier error falls
    // through to text(), so the failures are the same.
    if (owned_args_ && !error_ && owned_args_->is_object()) {
        const auto it = owned_args_->find(key);
        // The key stays in the arguments but its content is no longer defined, so read it only
        // once.
        if (it != owned_args_->end() && it->is_string()) return std::move(it->get_ref<std::string&>());
    }
    return text(key);
}

// Absence is no error, but a present value of another type is, so an empty result does not by
// itself mean that the key was left out.
std::optional<std::string> ArgReader::optional_text(const char* key) {
    const Json* value = optional(key);
    if (!value) return std::nullopt;
    std::string out;
    if (auto reason = decode_string(*value, out)) {
        fail(key, *reason);
        return std::nullopt;
    }
    return out;
}

bool ArgReader::boolean(const char* key) {
    const Json* value = required(key);
    if (!value) return false;
    // Nothing is converted: 0, 1 and "true" are refused. The false returned on failure looks like
    // a real false until ok() is checked.
    if (!value->is_boolean()) {
        fail(key, invalid_type_text(*value, kBoolean));
        return false;
    }
    return value->get<bool>();
}

std::uint64_t ArgReader::u64(const char* key) {
    std::uint64_t out = 0;
    if (const Json* value = required(key))
        if (auto reason = decode_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), kU64, out))
            fail(key, *reason);
    return out;
}

// Copies the value, whatever its type, and records no error of its own.
std::optional<Json> ArgReader::any(const char* key) {
    const Json* value = optional(key);
    if (!value) return std::nullopt;
    return *value;
}

// An empty array is valid and gives no icons.
std::vector<IconPng> ArgReader::icons(const char* key) {
    std::vector<IconPng> out;
    const Json* value = required(key);
    if (!value) return out;
    if (!value->is_array()) {
        fail(key, invalid_type_text(*value, kSequence));
        return out;
    }
    for (const auto& element : *value) {
        IconPng icon;
        if (auto reason = decode_icon(element, icon)) {
            fail(key, *reason);
            // One bad element discards the icons decoded before it, so no partial list is
            // returned.
            return {};
        }
        out.push_back(std::move(icon));
    }
    return out;
}

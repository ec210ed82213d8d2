/*
 * Writes a JSON value by walking it recursively and appending to one output string. Strings and
 * object keys go through append_json_string, which copies plain runs in bulk and treats the bytes
 * between them singly; numbers, booleans and null are left to nlohmann's dump. Both json_text
 * overloads share the same template, so ordered and sorted objects differ only in the order their
 * iterators give.
 */
#include "shell/json_writer.h"

#include "shell/json_scan.h"
#include "shell/utf8.h"

namespace shell {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape nlohmann writes for a byte below 0x80 that needs one, or
// nothing for a byte written as it is.
void append_escaped(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (c < 0x20) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

template <class BasicJson>
void append_json(std::string& out, const BasicJson& value) {
    if (value.is_string()) {
        // get_ref reads the string in place, so a long one is not copied before it is written.
        append_json_string(out, value.template get_ref<const std::string&>());
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            append_json(out, element);
        }
        out += ']';
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            append_json_string(out, it.key());
            out += ':';
            append_json(out, it.value());
        }
        out += '}';
    } else {
        out += value.dump(-1, ' ', false, BasicJson::error_handler_t::replace);
    }
}

}  // namespace

// `text` must not be a view into `out`, because the reserve below may move that buffer.
void append_json_string(std::string& out, std::string_view text) {
    // Remembers where this string begins, so that a half-written one can be taken back.
    const std::size_t mark = out.size();
    // Exact when nothing needs escaping: the text and its two quotes. Escapes can still make the
    // string grow.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const std::size_t run = json_scan::plain_run(p, end);
        out.append(p, run);
        p += run;
        if (p >= end) break;
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            append_escaped(out, c);
            ++p;
            continue;
        }
        const std::size_t length = utf8::sequence_length(p, static_cast<std::size_t>(end - p));
        if (length == 0) {
            // Ill-formed text is rare: nlohmann's own replacement rules then.
            out.resize(mark);
            out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
        }
        out.append(p, length);
        p += length;
    }
    out += '"';
}

std::string json_text(const nlohmann::json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

std::string json_text(const nlohmann::ordered_json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

}  // namespace shell

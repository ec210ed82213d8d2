/*
 * Parses JSON by recursive descent over a borrowed text, with one cursor, pos_, that all the
 * methods share. value() picks a method by the first character; arrays and objects come back to it
 * for their members, passing the depth along. A failure records its reason and returns false up
 * through the callers, leaving the cursor near the fault, and skip_value_from can then rewind and
 * pass over the value. The text must outlive the reader and the views that plain_string hands out.
 */
#include "shell/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "shell/json_scan.h"
#include "shell/utf8.h"

namespace shell {

namespace {

using Json = nlohmann::json;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The result is false in all cases, so a caller can record a reason and fail in one return
// statement.
bool JsonReader::fail(std::string reason) {
    if (reason_.empty()) reason_ = std::move(reason);
    return false;
}

void JsonReader::skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
}

// Blanks stay skipped even when `c` is not there; array() and object() rely on this to tell the
// end of the text from a wrong character.
bool JsonReader::consume(char c) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

bool JsonReader::next_is(char c) {
    skip_blanks();
    return pos_ < text_.size() && text_[pos_] == c;
}

bool JsonReader::at_end() {
    skip_blanks();
    return pos_ == text_.size();
}

// After a failure inside an array or object, `out` may hold the members read so far, so it is
// meaningful only when the result is true.
bool JsonReader::value(Json& out, std::size_t depth) {
    skip_blanks();
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    switch (text_[pos_]) {
        case '"': {
            std::string text;
            if (!string(text)) return false;
            out = std::move(text);
            return true;
        }
        // The new container counts itself. With a limit of 128, an outermost array gets depth 1
        // and the 129th nested one is refused; a value read at depth 2 has room for 126 levels.
        case '[': return array(out, depth + 1);
        case '{': return object(out, depth + 1);
        case 't': return literal("true", true, out);
        case 'f': return literal("false", false, out);
        case 'n': return literal("null", nullptr, out);
        default: return number(out);
    }
}

bool JsonReader::literal(std::string_view word, Json value, Json& out) {
    // Near the end of the text substr gives a shorter piece, which simply compares unequal.
    // Letters after the word, as in `truex`, are left for the caller, which finds no comma,
    // bracket or end there.
    if (text_.substr(pos_, word.size()) != word) return fail("expected value");
    pos_ += word.size();
    out = std::move(value);
    return true;
}

namespace {

// Whether a JSON number's magnitude lies below one, from its digits and
// exponent alone: enough to tell an underflow from an overflow, which the
// conversion reports alike. The exponent saturates, so any length reads.
bool below_one(std::string_view number) {
    std::size_t i = number[0] == '-' ? 1 : 0;
    long long leading = 0;  // decimal exponent of the first significant digit
    bool significant = false;
    bool in_fraction = false;
    long long integer_digits = 0;
    long long zeros_after_point = 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        const char c = number[i];
        if (c == '.') {
            in_fraction = true;
        } else if (!significant && c == '0') {
            if (in_fraction) ++zeros_after_point;
        } else {
            if (!significant) {
                significant = true;
                // For 0.00123 two zeros follow the point, so the first significant digit stands at
                // exponent -3.
                leading = in_fraction ? -(zeros_after_point + 1) : 0;
            }
            if (!in_fraction) ++integer_digits;
        }
    }
    if (!significant) return true;  // all zeros
    // For 1234.5 there are four integer digits, so the first one stands at exponent 3.
    if (integer_digits > 0) leading = integer_digits - 1;
    long long exponent = 0;
    bool minus = false;
    if (i < number.size()) {
        ++i;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) minus = number[i++] == '-';
        // The cap keeps the product within long long however many exponent digits follow.
        for (; i < number.size(); ++i) exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    }
    // 1e-400 gives 0 - 400, which is below zero: an underflow. 0.001e400 gives -3 + 400 = 397: an
    // overflow.
    return leading + (minus ? -exponent : exponent) < 0;
}

}  // namespace

// The JSON grammar is checked by hand first, because from_chars also accepts forms JSON forbids,
// such as `1.`, `.5` or `inf`. Only the span that passed is converted.
bool JsonReader::number(Json& out) {
    const std::size_t start = pos_;
    const auto digits = [&] {
        const std::size_t from = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > from;
    };
    const bool negative = pos_ < text_.size() && text_[pos_] == '-';
    if (negative) ++pos_;
    // A leading zero stands alone: `012` reads as 0 and leaves `12`, which the caller refuses.
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;
    } else if (!digits()) {
        // Any character that starts no JSON value also ends up here, with the cursor put back on
        // it.
        pos_ = start;
        return fail(negative ? "invalid number" : "expected value");
    }
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        integral = false;
        if (!digits()) return fail("invalid number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        integral = false;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digits()) return fail("invalid number");
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Integers stay exact while they fit: 18446744073709551615 is kept as unsigned, while one more
    // falls through to double. `-0` becomes the integer 0, unlike `-0.0`, which keeps its sign as
    // a double.
    if (integral) {
        if (negative) {
            std::int64_t n = 0;
            if (std::from_chars(first, last, n).ec == std::errc()) {
                out = n;
                return true;
            }
        } else {
            std::uint64_t n = 0;
            if (std::from_chars(first, last, n).ec == std::errc()) {
                out = n;
                return true;
            }
        }
    }
    // Fractions, exponents and integers too large for 64 bits.
    double d = 0;
    const auto [end, ec] = std::from_chars(first, last, d);
    if (end != last) return fail("number out of range");
    // from_chars leaves `d` unmodified in this case, so an underflow must set its zero explicitly,
    // sign included.
    if (ec == std::errc::result_out_of_range) {
        // Too small to tell from zero reads as zero, as every reader does;
        // only a magnitude past the largest double is refused.
        if (!below_one(std::string_view(first, static_cast<std::size_t>(last - first))))
            return fail("number out of range");
        d = negative ? -0.0 : 0.0;
    }
    out = d;
    return true;
}

bool JsonReader::array(Json& out, std::size_t depth) {
    // The depth is checked before any element is read, so the recursion is bounded by the limit
    // and not by the text.
    if (depth > max_depth_) return fail("recursion limit exceeded");
    ++pos_;
    out = Json::array();
    if (consume(']')) return true;
    for (;;) {
        Json element;
        // After a comma a value has to follow, so `[1,]` fails here with "expected value".
        if (!value(element, depth)) return false;
        out.push_back(std::move(element));
        if (consume(']')) return true;
        if (!consume(',')) return fail(pos_ >= text_.size() ? "EOF while parsing a list" : "expected `,` or `]`");
    }
}

bool JsonReader::object(Json& out, std::size_t depth) {
    if (depth > max_depth_) return fail("recursion limit exceeded");
    ++pos_;
    out = Json::object();
    if (consume('}')) return true;
    for (;;) {
        // This also catches a trailing comma: in `{"a":1,}` the next character is the brace, not a
        // quote.
        if (!next_is('"')) return fail(pos_ >= text_.size() ? "EOF while parsing an object" : "key must be a string");
        std::string key;
        if (!string(key)) return false;
        if (!consume(':')) return fail(pos_ >= text_.size() ? "EOF while parsing an object" : "expected `:`");
        Json member;
        if (!value(member, depth)) return false;
        out[std::move(key)] = std::move(member);  // a repeated key: the last one counts
        if (consume('}')) return true;
        if (!consume(',')) return fail(pos_ >= text_.size() ? "EOF while parsing an object" : "expected `,` or `}`");
    }
}

// Alternates between appending a whole plain run and handling the one byte that ended it. `ab\ncd`
// takes the run `ab`, the escape, the run `cd` and the closing quote. Each round moves the cursor
// on or returns, so the loop ends. On failure `out` keeps the part already read.
bool JsonReader::string(std::string& out) {
    skip_blanks();
    if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected value");
    ++pos_;
    out.clear();
    const char* const end = text_.data() + text_.size();
    for (;;) {
        const std::size_t run = json_scan::plain_run(text_.data() + pos_, end);
        out.append(text_.data() + pos_, run);
        pos_ += run;
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (!escape(out)) return false;
        } else if (c < 0x20) {
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        } else if (!utf8_sequence(out)) {
            return false;
        }
    }
}

bool JsonReader::plain_string(std::string_view& out) {
    skip_blanks();
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const char* const start = text_.data() + pos_ + 1;
    const char* const end = text_.data() + text_.size();
    const std::size_t run = json_scan::plain_run(start, end);
    // The run ended at the end of the text or at a byte that needs work. The cursor still stands
    // on the opening quote, so the caller can read the same string with value().
    if (start + run >= end || start[run] != '"') return false;
    out = std::string_view(start, run);
    // Both quotes are passed too: `"abc"` has a run of 3 and moves the cursor by 5.
    pos_ += run + 2;
    return true;
}

bool JsonReader::hex4(unsigned& out) {
    // The cursor is at most at the end of the text when this is called, so the subtraction cannot
    // wrap.
    if (text_.size() - pos_ < 4) return fail("EOF while parsing a string");
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[pos_++];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return fail("invalid escape");
        out = out << 4 | digit;
    }
    return true;
}

bool JsonReader::escape(std::string& out) {
    ++pos_;  // the backslash
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    const char kind = text_[pos_++];
    switch (kind) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return fail("invalid escape");
    }
    unsigned unit = 0;
    if (!hex4(unit)) return false;
    // A trailing half cannot come first. Past this check, a unit outside 0xD800 to 0xDBFF is a
    // complete code point.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (unit < 0xD800 || unit > 0xDBFF) {
        utf8::append(out, unit);
        return true;
    }
    // A leading surrogate needs its trailing half at once.
    if (text_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape");
    pos_ += 2;
    unsigned trail = 0;
    if (!hex4(trail)) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) return fail("lone leading surrogate in hex escape");
    utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
    return true;
}

// One well-formed UTF-8 sequence, copied as it is.
bool JsonReader::utf8_sequence(std::string& out) {
    // The count of bytes left goes along so that a sequence cut off by the end of the text can be
    // recognised.
    const std::size_t length = utf8::sequence_length(text_.data() + pos_, text_.size() - pos_);
    if (length == 0) return fail("invalid unicode code point");
    out.append(text_.data() + pos_, length);
    pos_ += length;
    return true;
}

// Finds the value's end by counting brackets and tracking strings, without decoding anything. It
// loops instead of recursing, so it can pass a value refused for its nesting.
bool JsonReader::skip_value_from(std::size_t start) {
    pos_ = start;
    // fail() keeps the first reason, so a stale one would otherwise be reported for a later
    // failure.
    reason_.clear();
    skip_blanks();
    std::size_t depth = 0;
    bool in_string = false;
    for (; pos_ < text_.size(); ++pos_) {
        const char c = text_[pos_];
        if (in_string) {
            // Steps over the escaped byte as well, so that `\"` does not end the string.
            if (c == '\\') ++pos_;
            else if (c == '"') in_string = false;
            else continue;
            // A string outside any bracket is the whole value. Inside brackets its end changes
            // nothing.
            if (!in_string && depth == 0) {
                ++pos_;
                return true;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) return true;  // a scalar ended by its container
            // In `[[1],2]` the depth goes 1, 2, 1, 0, and the cursor stops just past the last
            // bracket.
            if (--depth == 0) {
                ++pos_;
                return true;
            }
        } else if (depth == 0 && (c == ',' || is_blank(c))) {
            // The comma is left in place, since the caller looks for it next.
            return true;
        }
    }
    // A scalar may run to the end of the text; an open bracket or string means the value is
    // unfinished.
    return depth == 0 && !in_string;
}

std::optional<std::string> read_json(std::string_view text, Json& out, std::size_t max_depth) {
    JsonReader reader(text, max_depth);
    // `out` is already filled when trailing characters are reported, so the result must be looked
    // at before it is used.
    if (!reader.value(out)) return reader.reason();
    if (!reader.at_end()) return std::string("trailing characters");
    return std::nullopt;
}

}  // namespace shell

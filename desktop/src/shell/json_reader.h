// A JSON reader for what the page sends: it copies a long string once, with
// no per-character work for text that holds nothing to unescape, refuses
// nesting deeper than a limit instead of recursing without end, and can step
// over a value it refused so that the rest of an object is still read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// The deepest nesting of arrays and objects accepted, the whole text counted.
inline constexpr std::size_t kMaxJsonDepth = 128;

class JsonReader {
public:
    explicit JsonReader(std::string_view text, std::size_t max_depth = kMaxJsonDepth)
        : text_(text), max_depth_(max_depth) {}

    // Reads one value at the cursor; `depth` is the number of arrays and
    // objects it lies in. Numbers become unsigned, signed or floating like
    // nlohmann's own parser makes them. On failure returns false with reason().
    bool value(nlohmann::json& out, std::size_t depth = 0);
    // Reads a string at the cursor (after blanks).
    bool string(std::string& out);
    // A string at the cursor that holds only plain ASCII (nothing to
    // unescape or check) is passed over and handed back as a view of the
    // text; otherwise false, with the cursor and reason untouched.
    bool plain_string(std::string_view& out);

    // After a failed value() that began at `start`: moves the cursor past
    // that value without reading it, and forgets the failure. False when the
    // text is broken there.
    bool skip_value_from(std::size_t start);

    // Skips blanks; true and past `c` when `c` is next.
    bool consume(char c);
    // Skips blanks; true when `c` is next (not consumed).
    bool next_is(char c);
    // True when only blanks are left.
    bool at_end();

    std::size_t position() const { return pos_; }
    void skip_blanks();
    const std::string& reason() const { return reason_; }
    // Fails with `reason` (the first reason stays).
    bool fail(std::string reason);

private:
    bool literal(std::string_view word, nlohmann::json value, nlohmann::json& out);
    bool number(nlohmann::json& out);
    bool array(nlohmann::json& out, std::size_t depth);
    bool object(nlohmann::json& out, std::size_t depth);
    bool escape(std::string& out);
    bool hex4(unsigned& out);
    bool utf8_sequence(std::string& out);

    std::string_view text_;
    std::size_t max_depth_;
    std::size_t pos_ = 0;
    std::string reason_;
};

// Reads a whole text as one JSON value; the reason on failure.
std::optional<std::string> read_json(std::string_view text, nlohmann::json& out,
                                     std::size_t max_depth = kMaxJsonDepth);

}  // namespace shell

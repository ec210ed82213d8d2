// Standard base64 (A-Z a-z 0-9 + /, '=' padding) as the file commands speak
// it. Decoding is strict and its failures read like the reference decoder the
// web client's peers were written against, so the page sees the same texts.
#pragma once

#include <string>
#include <string_view>

namespace qv::base64 {

std::string encode(std::string_view bytes);
// Appends the encoding to `out`.
void encode_append(std::string_view bytes, std::string& out);

// Decodes into `out`. On failure returns false and sets `error` to one of
// "Invalid symbol <byte>, offset <index>.", "Invalid input length: <length>",
// "Invalid last symbol <byte>, offset <index>." or "Invalid padding".
bool decode(std::string_view text, std::string& out, std::string& error);
// Decodes `text` into its own buffer, which then holds the bytes; on failure
// its content is unspecified.
bool decode_in_place(std::string& text, std::string& error);

}  // namespace qv::base64

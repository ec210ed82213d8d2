// UTF-8 checks for bytes that arrive over the loopback endpoints (agent
// request bodies, decoded sign-in query values).
#pragma once

#include <string>
#include <string_view>

namespace request_text {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace request_text

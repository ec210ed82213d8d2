// UTF-8 checks for bytes from outside: file content, names the operating
// system hands us, start pages, launcher property lists, loopback requests.
#pragma once

#include <string>
#include <string_view>

namespace shell::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// The bytes with every maximal ill-formed subsequence replaced by one U+FFFD,
// the usual substitution practice, so the result is always valid UTF-8 and
// matches what other lossy decoders make of the same input.
std::string lossy(std::string_view bytes);

}  // namespace shell::utf8

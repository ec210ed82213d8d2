// UTF-8 checks shared by the file commands: strict validation for file
// content and lossy conversion for names the operating system hands us.
#pragma once

#include <string>
#include <string_view>

namespace qv::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// The bytes with every maximal ill-formed subsequence replaced by one U+FFFD,
// the usual substitution practice, so the result is always valid UTF-8.
std::string lossy(std::string_view bytes);

}  // namespace qv::utf8

// UTF-8 checks for bytes that come from disk (start pages, launcher property
// lists, file names).
#pragma once

#include <string>
#include <string_view>

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by
// one U+FFFD, so the same input always gives the same text as other
// lossy decoders.
std::string utf8_lossy(std::string_view bytes);

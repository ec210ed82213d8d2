// Secrets shared with a local peer: the agent bridge's bearer token and the
// sign-in state value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// 32 bytes from the system's random source as unpadded URL-safe base64
// (43 characters). On failure returns nothing and sets `error` to
// "entropy unavailable: <system text>".
std::optional<std::string> new_secret_token(std::string& error);

// Compares two texts without letting the time taken reveal where they differ.
bool secrets_equal(std::string_view a, std::string_view b);

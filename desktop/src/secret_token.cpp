/*
 * Draws tokens from the kernel's random source and compares secrets through libsodium.
 */
#include "secret_token.h"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>

#include "shell/sys_error.h"

std::optional<std::string> new_secret_token(std::string& error) {
    unsigned char bytes[32];
    std::size_t filled = 0;
    // A signal can interrupt the call, so the loop asks for the rest until all 32 bytes are
    // filled.
    while (filled < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "entropy unavailable: " + shell::os_error_text(errno);
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(n);
    }
    char text[sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // Wiped through libsodium because a plain memset could be optimised away.
    sodium_memzero(bytes, sizeof bytes);
    return std::string(text);
}

bool secrets_equal(std::string_view a, std::string_view b) {
    // sodium_memcmp takes one length for both texts, so the sizes must agree first.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

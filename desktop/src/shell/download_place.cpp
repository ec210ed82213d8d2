/*
 * Turns a suggested name into a single bounded path segment, then claims it on disk by creating an
 * empty file. The claim tries the plain name first and numbered variants after it, and the file
 * stays behind for the caller to write over or remove.
 */
#include "shell/download_place.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "shell/sys_error.h"

namespace shell {

namespace {

constexpr int kMaxNumbered = 9999;

// The length of `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::size_t utf8_cut(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // Steps back over continuation bytes: if a three-byte character fills bytes 198 to 200 and the
    // limit is 200, end moves to 198 and the whole character is dropped.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// "name" and ".ext" of a file name; a name that starts with its only dot has no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string download_folder(const std::string& configured_downloads, const std::string& home) {
    return configured_downloads.empty() ? home : configured_downloads;
}

std::string download_file_name(const std::string& suggested) {
    const auto slash = suggested.find_last_of('/');
    const std::string name = slash == std::string::npos ? suggested : suggested.substr(slash + 1);
    std::string clean;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        clean += c;
    }
    // Control characters are already gone, so a dot hidden behind one still counts as leading.
    const auto first = clean.find_first_not_of(". ");
    clean = first == std::string::npos ? std::string() : clean.substr(first);
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
    if (clean.empty()) return "download";
    if (clean.size() > kMaxNameBytes) {
        auto [stem, extension] = split_extension(clean);
        // An extension over 50 bytes is dropped; with ".txt" the stem keeps at most 196.
        if (extension.size() > kMaxNameBytes / 4) extension.clear();
        stem.resize(utf8_cut(stem, kMaxNameBytes - extension.size()));
        clean = stem + extension;
    }
    return clean;
}

ReservedPath reserve_download_path(const std::string& folder, const std::string& name) {
    const auto [stem, extension] = split_extension(name);
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (int n = 0; n <= kMaxNumbered; ++n) {
        const std::string candidate = base + (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension);
        // O_EXCL makes the test for an existing name and the creation one step, so two callers
        // cannot claim the same path.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return {candidate, ""};
        }
        // Only a taken name is worth another number; other errors end the search.
        if (errno != EEXIST) return {"", os_error_text(errno)};
    }
    return {"", "every name from " + name + " to " + stem + " (" + std::to_string(kMaxNumbered) + ")" + extension + " is taken"};
}

}  // namespace shell

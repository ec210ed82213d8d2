// Updates the program from the compiled-in endpoint; every package must carry
// a minisign signature by the compiled-in public key.
//
// Settings: {"endpoints": [url with {{target}} and {{arch}}], "pubkey": base64
// of the minisign public key file}.
//
// The endpoint answers 204 when nothing is newer, else 200 with JSON
// {version, notes, pub_date, url, signature} (signature: base64 of the
// .minisig file), or {version, notes, pub_date, platforms: {"<target>-<arch>":
// {url, signature}}}. The package is the program file itself.
//
// Commands:
//   check {} -> null when nothing is newer, else
//       {rid, currentVersion, version, date, body, rawJson}
//   download {rid} -> null          fetches and verifies the package
//   install {rid} -> null           installs a downloaded package
//   download_and_install {rid} -> null
// While downloading, the page receives "updater://download" events with the
// payload {rid, event: "Started", data: {contentLength: number|null}},
// {rid, event: "Progress", data: {chunkLength}} and {rid, event: "Finished"}.
//
// Installing replaces the program's file atomically (a temporary file beside
// it, then a rename) and fails with a text when the user may not write there;
// nothing is written unless the signature verified.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/service.h"

namespace shell::services {

inline constexpr const char* kUpdaterEvent = "updater://download";

// Empty when `signature_text` (a .minisig file) is a valid signature of `data`
// by `public_key_text` (a minisign public key file, or its key line alone);
// otherwise the reason as a plain text.
std::string minisign_verify(const std::string& public_key_text, const std::string& signature_text,
                            std::string_view data);

// Standard base64 to bytes; nothing when the text is not base64.
std::optional<std::string> decode_base64(std::string_view text);

// Whether version `candidate` is newer than `current` ("1.2.0" > "1.1.7";
// a release is newer than its pre-releases). Unreadable versions are not newer.
bool is_newer_version(const std::string& candidate, const std::string& current);

// Replaces `target` by `bytes` atomically, keeping its permissions; the error
// text, or empty on success.
std::string install_program_file(const std::string& target, std::string_view bytes);

class Updater final : public Service {
public:
    Updater();
    ~Updater() override;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    std::string name() const override { return "updater"; }
    void start(App& app) override;
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;

    // What start() reads from the application; tests set it directly.
    void configure(std::string endpoint, std::string pubkey_base64, std::string current_version,
                   std::string install_target);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace shell::services

/*
 * Finds, downloads, verifies and installs a new build of the program. A check asks the endpoint
 * for a release and files a newer one under a rid, which the page passes to the later commands. A
 * download reads the package into memory in chunks and checks its minisign signature before it is
 * kept or installed. Installing swaps the program's file by a rename. Network work is
 * asynchronous: each job holds only a weak reference to the shared state, so a callback that
 * outlives the service finds it gone and rejects.
 */
#include "shell/services/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include <libsoup/soup.h>
#include <sodium.h>

#include "shell/app.h"
#include "shell/services/process.h"

namespace shell::services {

namespace {

constexpr size_t kKeyIdBytes = 8;
// The most one read may return. Each non-empty read also sends one Progress event, so a smaller
// value means more events.
constexpr size_t kChunkBytes = 64 * 1024;

// Accepts both line endings: "a\r\nb\n" gives "a" and "b", with no empty line after the last
// break.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string trim(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    // Text of only blanks has no first position and gives empty text.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Gives the name used both in the endpoint's {{arch}} and in the platform key. "armv7l" becomes
// "armv7", "i386" and "i586" become "i686", and others such as "x86_64" pass unchanged.
std::string machine_arch() {
    struct utsname names {};
    if (::uname(&names) != 0) return "unknown";
    const std::string machine = names.machine;
    if (machine == "armv7l") return "armv7";
    if (machine == "i386" || machine == "i586") return "i686";
    return machine;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a replacement that contains the pattern
    // cannot loop forever. The pattern must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A parsed version has exactly three core numbers, which compare relies on when it indexes them.
struct Version {
    std::vector<unsigned long> core;
    std::vector<std::string> pre;
};

// "v1.4.0-beta.2+build7" loses its "v" and everything from the plus sign, leaving the core 1, 4, 0
// and the pre-release parts "beta" and "2". Text that does not fit gives nothing.
std::optional<Version> parse_version(std::string text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
    if (auto plus = text.find('+'); plus != std::string::npos) text.resize(plus);
    Version version;
    std::string core = text;
    // The first dash splits off the pre-release, so later dashes stay inside its parts. "1.4.0-"
    // has no part after the dash and is refused.
    if (auto dash = text.find('-'); dash != std::string::npos) {
        core = text.substr(0, dash);
        std::istringstream pre(text.substr(dash + 1));
        for (std::string part; std::getline(pre, part, '.');) {
            if (part.empty()) return std::nullopt;
            version.pre.push_back(part);
        }
        if (version.pre.empty()) return std::nullopt;
    }
    std::istringstream in(core);
    for (std::string part; std::getline(in, part, '.');) {
        // At most nine digits, so that stoul cannot overflow or throw.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        version.core.push_back(std::stoul(part));
    }
    if (version.core.size() != 3) return std::nullopt;
    return version;
}

bool numeric(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// -1, 0 or 1 by semantic-versioning precedence.
int compare(const Version& a, const Version& b) {
    for (size_t i = 0; i < 3; ++i)
        if (a.core[i] != b.core[i]) return a.core[i] < b.core[i] ? -1 : 1;
    // With equal cores, the version without a pre-release is the higher one: 1.4.0 comes after
    // 1.4.0-beta.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        if (x == y) continue;
        // Numeric parts are compared by length first and need no conversion, whatever their size:
        // "9" is below "10", although plain text order says otherwise.
        if (numeric(x) && numeric(y)) return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
        // A numeric part ranks below one with letters, so 1.0.0-1 comes before 1.0.0-alpha.
        if (numeric(x) != numeric(y)) return numeric(x) ? -1 : 1;
        return x < y ? -1 : 1;
    }
    if (a.pre.size() == b.pre.size()) return 0;
    // All shared parts are equal here, and the longer list wins: 1.0.0-beta is below 1.0.0-beta.1.
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

// Lets a unique_ptr hold one GObject reference and drop it when the job that owns it is freed.
template <class T>
struct Unref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Takes ownership of the error and frees it, so the caller must not use it afterwards. A null
// error gives the fallback.
std::string error_text(GError* error, const char* fallback) {
    std::string text = error ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

}  // namespace

// Line breaks inside the text are skipped; any other foreign character makes the result nothing.
std::optional<std::string> decode_base64(std::string_view text) {
    // Four characters give at most three bytes, and the extra three cover a rest: 8 characters
    // reserve 9 bytes and need 6.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // When given an end pointer, sodium stops at a foreign character and still reports success.
    // Comparing the end with the text's end catches that: "QUJD!" would otherwise pass as "ABC".
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// Takes the decoded text of the key and signature files, not their outer base64. Returns empty
// text only if both the signature over the data and the one over the trusted comment hold;
// otherwise it returns the reason.
std::string minisign_verify(const std::string& public_key_text, const std::string& signature_text,
                            std::string_view data) {
    // The public key: its base64 line (after an optional untrusted comment).
    std::string key_line;
    for (const auto& line : lines_of(public_key_text)) {
        if (line.rfind("untrusted comment:", 0) == 0 || trim(line).empty()) continue;
        key_line = trim(line);
        break;
    }
    const auto key = decode_base64(key_line);
    // The decoded key is 42 bytes: the letters "Ed", 8 bytes of key id and the 32-byte Ed25519
    // key. The size is checked before the parts are cut out.
    if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || key->compare(0, 2, "Ed") != 0)
        return "the update public key cannot be read";
    const std::string key_id = key->substr(2, kKeyIdBytes);
    const auto* public_key = reinterpret_cast<const unsigned char*>(key->data() + 2 + kKeyIdBytes);

    const auto lines = lines_of(signature_text);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The count is tested first, since the lines are indexed below.
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
        lines[2].rfind("trusted comment: ", 0) != 0)
        return "the update's signature cannot be read";
    const auto signature = decode_base64(trim(lines[1]));
    const auto global = decode_base64(trim(lines[3]));
    // The signature line holds 2 + 8 + 64 = 74 bytes, while the global signature is the bare 64.
    if (!signature || signature->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES)
        return "the update's signature cannot be read";
    const std::string algorithm = signature->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return "the update's signature cannot be read";
    // The id only picks a clearer message for a wrong key; the proof is the signature check below.
    if (signature->compare(2, kKeyIdBytes, key_id) != 0) return "the update was signed with a different key";
    const auto* signature_bytes = reinterpret_cast<const unsigned char*>(signature->data() + 2 + kKeyIdBytes);

    int verified = -1;
    // "ED" signs the 64-byte BLAKE2b hash of the file, "Ed" the file itself. The letters must
    // choose the same input the signer used, or a good signature fails.
    if (algorithm == "ED") {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        verified = crypto_sign_verify_detached(signature_bytes, hash, sizeof hash, public_key);
    } else {
        verified = crypto_sign_verify_detached(signature_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                               data.size(), public_key);
    }
    if (verified != 0) return "the update's signature does not match the downloaded file";

    const std::string trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
    // The global signature covers the 64 signature bytes followed by the comment text without its
    // prefix, so the comment cannot be changed or moved to another signature.
    std::string signed_comment(reinterpret_cast<const char*>(signature_bytes), crypto_sign_BYTES);
    signed_comment += trusted_comment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), public_key) != 0)
        return "the update's trusted comment does not match its signature";
    return {};
}

// Equal versions and versions that do not parse count as not newer, so no update is offered for
// them.
bool is_newer_version(const std::string& candidate, const std::string& current) {
    const auto a = parse_version(candidate);
    const auto b = parse_version(current);
    return a && b && compare(*a, *b) > 0;
}

// Writes the bytes to a temporary file next to the target and renames it into place, so the target
// is at each moment either the whole old file or the whole new one. Returns empty text on success.
// It does not check the bytes; callers pass verified ones.
std::string install_program_file(const std::string& target, std::string_view bytes) {
    namespace fs = std::filesystem;
    const fs::path path(target);
    const std::string folder = path.parent_path().string();
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return "cannot install the update: " + target + " cannot be read (" + std::strerror(errno) + ")";
    // The folder must be writable too, because creating the temporary file and renaming it change
    // the folder.
    if (::access(folder.c_str(), W_OK) != 0 || ::access(target.c_str(), W_OK) != 0)
        return "cannot install the update: " + target + " may not be changed by this user";

    // For "/opt/app" this is "/opt/.app.update-" plus six characters filled in by mkstemp. It lies
    // in the same folder because a rename cannot cross file systems.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return "cannot install the update: " + std::string(std::strerror(errno));
    auto fail = [&](const std::string& what) {
        // The text is built before close and unlink, which could overwrite errno.
        const std::string text = "cannot install the update: " + what + " (" + std::strerror(errno) + ")";
        ::close(fd);
        ::unlink(temp.c_str());
        return text;
    };
    size_t written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than asked for, so the loop goes on from the count reached.
        // An interrupted write is repeated.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("writing " + temp + " failed");
        }
        written += static_cast<size_t>(n);
    }
    // mkstemp creates the file readable and writable by its owner only. Without the old mode the
    // new program could not be executed.
    if (::fchmod(fd, info.st_mode & 07777) != 0) return fail("setting the file mode failed");
    // The content must reach the disk before the rename; otherwise a crash could leave the
    // program's name on an incomplete file.
    if (::fsync(fd) != 0) return fail("writing " + temp + " failed");
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return "cannot install the update: writing " + temp + " failed";
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const std::string text = "cannot install the update: replacing " + target + " failed (" +
                                 std::strerror(errno) + ")";
        ::unlink(temp.c_str());
        return text;
    }
    return {};
}

// Owned by the Updater alone through a shared_ptr. Jobs lock their weak reference only inside a
// callback, so the state is not kept alive by a running transfer.
struct Updater::State {
    SoupSession* session = soup_session_new();
    std::string endpoint;
    std::string pubkey_base64;
    std::string current_version;
    std::string install_target;
    // Counts up with each update offered and is not reset, so a rid the page still holds does not
    // come to mean a later update.
    std::uint32_t next_rid = 1;

    // One offered release. It stays in the map after a failed download or install, so the page can
    // try again, and is removed once installed.
    struct Update {
        std::string version, url, signature;
        std::optional<std::string> package;  // verified bytes once downloaded
        // Set while a download runs, to refuse a second one for the same rid.
        bool busy = false;
    };
    std::map<std::uint32_t, Update> updates;

    ~State() { g_object_unref(session); }
};

namespace {

using State = Updater::State;

struct CheckJob {
    std::weak_ptr<State> state;
    GPtr<SoupMessage> message;
    Resolver resolver;
};

// Turns the server's answer into the page's reply. No update is a success with null; a bad status
// or an unreadable body is a failure. A newer release is also stored in the state for the later
// commands.
Outcome check_reply(State& state, SoupMessage* message, GBytes* body) {
    const unsigned status = soup_message_get_status(message);
    if (status == 204) return Outcome::success(nullptr);
    if (status < 200 || status > 299)
        return Outcome::failure("the update server answered " + std::to_string(status) + " " +
                                (soup_message_get_reason_phrase(message) ? soup_message_get_reason_phrase(message)
                                                                         : ""));
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    // Parsing without exceptions gives a discarded value for bad JSON, which the object test below
    // refuses.
    const Json reply = Json::parse(data ? std::string(data, size) : std::string(), nullptr, false);
    // value() and not operator[]: a missing key must be a refusal, not a crash.
    if (!reply.is_object() || !reply.value("version", Json()).is_string())
        return Outcome::failure("the update server's reply cannot be read");
    // Without "platforms", url and signature are read from the top level of the reply. With it,
    // they come from the entry for this machine, such as "linux-x86_64".
    Json build = reply;
    if (reply.contains("platforms")) {
        const std::string key = "linux-" + machine_arch();
        const Json platforms = reply.value("platforms", Json());
        build = platforms.is_object() ? platforms.value(key, Json()) : Json();
        // A release with no build for this machine counts as no update, not as an error.
        if (!build.is_object()) return Outcome::success(nullptr);
    }
    if (!build.value("url", Json()).is_string() || !build.value("signature", Json()).is_string())
        return Outcome::failure("the update server's reply cannot be read");
    const std::string version = reply.value("version", Json()).get<std::string>();
    // The server may name the running version or an older one; neither is offered.
    if (!is_newer_version(version, state.current_version)) return Outcome::success(nullptr);
    const std::uint32_t rid = state.next_rid++;
    state.updates[rid] = State::Update{version, build.value("url", std::string()),
                                       build.value("signature", std::string()), std::nullopt, false};
    const Json notes = reply.value("notes", Json());
    const Json date = reply.value("pub_date", Json());
    return Outcome::success({{"rid", rid},
                             {"currentVersion", state.current_version},
                             {"version", version},
                             {"date", date.is_string() ? date : Json()},
                             {"body", notes.is_string() ? notes : Json()},
                             {"rawJson", reply}});
}

void on_checked(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CheckJob> job(static_cast<CheckJob*>(data));
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    // The body and the state can each be missing. With a body but no state there is no error to
    // report, so the fallback text is used.
    auto state = job->state.lock();
    if (!body || !state) {
        job->resolver.reject("checking for updates failed: " + error_text(error, "the program is ending"));
        if (body) g_bytes_unref(body);
        return;
    }
    job->resolver.answer(check_reply(*state, job->message.get(), body));
    g_bytes_unref(body);
}

// One download: the package read chunk by chunk, with events for the page.
struct DownloadJob {
    // The job moves from callback to callback as the sole owner of its message, stream and bytes;
    // each early return frees them.
    std::weak_ptr<State> state;
    std::uint32_t rid;
    bool install;
    Resolver resolver;
    EventEmitter* events;
    GPtr<SoupMessage> message;
    GPtr<GInputStream> stream;
    std::string bytes;

    void emit(const char* event, Json data = nullptr) {
        Json payload = {{"rid", rid}, {"event", event}};
        if (!data.is_null()) payload["data"] = std::move(data);
        if (events) events->emit(kUpdaterEvent, payload);
    }
    // Clears the busy mark before rejecting, since the update would otherwise refuse further
    // downloads.
    void fail(const std::string& text) {
        if (auto s = state.lock())
            if (auto found = s->updates.find(rid); found != s->updates.end()) found->second.busy = false;
        resolver.reject(text);
    }
};

// Reached at the end of the stream. Verifies the whole package, then either keeps it for a later
// install or installs it at once.
void finish_download(std::unique_ptr<DownloadJob> job) {
    auto state = job->state.lock();
    if (!state) return job->resolver.reject("the program is ending");
    // Looked up again by rid, because an install of an earlier download may have removed the entry
    // while this one ran.
    auto found = state->updates.find(job->rid);
    if (found == state->updates.end()) return job->resolver.reject("the update is no longer known");
    auto& update = found->second;
    // Cleared before the checks, so a refused package can be downloaded again.
    update.busy = false;
    // Key and signature are each base64 around the text of a minisign file. This removes the outer
    // layer; minisign_verify decodes the lines inside.
    const auto pubkey = decode_base64(state->pubkey_base64);
    const auto signature = decode_base64(update.signature);
    if (!pubkey || state->pubkey_base64.empty()) return job->resolver.reject("no update public key is configured");
    if (!signature) return job->resolver.reject("the update's signature cannot be read");
    if (std::string refused = minisign_verify(*pubkey, *signature, job->bytes); !refused.empty())
        return job->resolver.reject(refused);
    // Sent only after the signature has passed, but before the install, which can still fail.
    job->emit("Finished");
    if (!job->install) {
        // Only verified bytes get here, and the install command relies on that.
        update.package = std::move(job->bytes);
        return job->resolver.resolve(nullptr);
    }
    // On failure the entry stays but these bytes go with the job, so a new attempt downloads
    // again.
    if (std::string failed = install_program_file(state->install_target, job->bytes); !failed.empty())
        return job->resolver.reject(failed);
    state->updates.erase(found);
    job->resolver.resolve(nullptr);
}

void read_next(std::unique_ptr<DownloadJob> job);

// Adds one chunk and asks for the next, so only one read is under way at a time and the chunks
// stay in order.
void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<DownloadJob> job(static_cast<DownloadJob*>(data));
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (!chunk) return job->fail("downloading the update failed: " + error_text(error, "read error"));
    gsize size = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    // An empty chunk is the end of the stream, while a failed read gives null and is handled
    // above.
    if (size == 0) {
        g_bytes_unref(chunk);
        return finish_download(std::move(job));
    }
    job->bytes.append(bytes, size);
    g_bytes_unref(chunk);
    job->emit("Progress", {{"chunkLength", size}});
    read_next(std::move(job));
}

void read_next(std::unique_ptr<DownloadJob> job) {
    // The stream is fetched first because release() empties the job pointer, and the order in
    // which call arguments are evaluated is not fixed.
    GInputStream* stream = job->stream.get();
    g_input_stream_read_bytes_async(stream, kChunkBytes, G_PRIORITY_DEFAULT, nullptr, on_chunk, job.release());
}

// Runs when the response head is in. The status must be checked here, or an error page would be
// read as the package.
void on_download_started(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<DownloadJob> job(static_cast<DownloadJob*>(data));
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (!stream) return job->fail("downloading the update failed: " + error_text(error, "no answer"));
    job->stream.reset(stream);
    const unsigned status = soup_message_get_status(job->message.get());
    if (status < 200 || status > 299)
        return job->fail("downloading the update failed: the server answered " + std::to_string(status));
    // libsoup gives 0 when the length is not known, and the page then gets null instead of a size.
    const goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(job->message.get()));
    job->emit("Started", {{"contentLength", length > 0 ? Json(length) : Json(nullptr)}});
    read_next(std::move(job));
}

}  // namespace

Updater::Updater() : state_(std::make_shared<State>()) {}

Updater::~Updater() = default;

void Updater::configure(std::string endpoint, std::string pubkey_base64, std::string current_version,
                        std::string install_target) {
    state_->endpoint = std::move(endpoint);
    state_->pubkey_base64 = std::move(pubkey_base64);
    state_->current_version = std::move(current_version);
    state_->install_target = std::move(install_target);
}

void Updater::start(App& app) {
    std::string endpoint, pubkey;
    const auto& settings = app.context().service_settings;
    if (auto found = settings.find(name()); found != settings.end()) {
        const Json endpoints = found->second.value("endpoints", Json::array());
        // Only the first endpoint is used. If there is none it stays empty, and check refuses.
        if (endpoints.is_array() && !endpoints.empty() && endpoints[0].is_string())
            endpoint = endpoints[0].get<std::string>();
        const Json key = found->second.value("pubkey", Json());
        if (key.is_string()) pubkey = key.get<std::string>();
    }
    g_object_set(state_->session, "user-agent",
                 (app.context().identity.product_name + "/" + app.context().identity.version).c_str(), nullptr);
    // The file is noted now: once replaced, /proc/self/exe names the old one.
    configure(endpoint, pubkey, app.context().identity.version, own_program_path());
}

// Starts check and the downloads and leaves the answer to their callbacks; install runs at once.
// Returns false only for a command it does not know.
bool Updater::handle(const std::string& command, Invoke& invoke, const AclEntry&) {
    const Resolver& resolver = invoke.resolver;
    State& state = *state_;
    if (command == "check") {
        if (state.endpoint.empty()) return resolver.reject("no update endpoint is configured"), true;
        // An endpoint ending in "/{{target}}/{{arch}}" ends in "/linux/x86_64" on such a machine.
        const std::string url =
            replace_all(replace_all(state.endpoint, "{{target}}", "linux"), "{{arch}}", machine_arch());
        SoupMessage* message = soup_message_new("GET", url.c_str());
        if (!message) return resolver.reject("the update endpoint is not a valid URL: " + url), true;
        soup_message_headers_append(soup_message_get_request_headers(message), "Accept", "application/json");
        // The job holds the message because on_checked reads the status from it; on_checked frees
        // both.
        auto* job = new CheckJob{state_, GPtr<SoupMessage>(message), resolver};
        soup_session_send_and_read_async(state.session, message, G_PRIORITY_DEFAULT, nullptr, on_checked, job);
        return true;
    }
    if (command != "download" && command != "install" && command != "download_and_install") return false;

    const Json rid_value = invoke.args.is_object() ? invoke.args.value("rid", Json()) : Json();
    if (!rid_value.is_number_integer()) return resolver.reject("rid must name an update found by check"), true;
    const auto rid = rid_value.get<std::int64_t>();
    // A negative rid is sent to the not-found case before the conversion to unsigned.
    auto found = rid < 0 ? state.updates.end() : state.updates.find(static_cast<std::uint32_t>(rid));
    if (found == state.updates.end()) return resolver.reject("no update is known under rid " + std::to_string(rid)), true;
    auto& update = found->second;

    if (command == "install") {
        // The package is set only after a verified download, so its presence is the condition for
        // installing.
        if (!update.package) return resolver.reject("the update has not been downloaded"), true;
        if (std::string failed = install_program_file(state.install_target, *update.package); !failed.empty())
            return resolver.reject(failed), true;
        // Erased only after success, so a failed install can be repeated with the same bytes.
        state.updates.erase(found);
        resolver.resolve(nullptr);
        return true;
    }
    if (update.busy) return resolver.reject("the update is already being downloaded"), true;
    GUri* uri = g_uri_parse(update.url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    // The address comes from the server's reply, so schemes other than http and https are refused
    // before a message is made.
    const std::string scheme = uri ? g_uri_get_scheme(uri) : "";
    SoupMessage* message = (scheme == "https" || scheme == "http") ? soup_message_new_from_uri("GET", uri) : nullptr;
    if (uri) g_uri_unref(uri);
    if (!message) return resolver.reject("the update's address is not a web URL: " + update.url), true;
    // Set after the last refusal; from here on, fail or finish_download clears it.
    update.busy = true;
    auto* job = new DownloadJob{state_, static_cast<std::uint32_t>(rid), command == "download_and_install", resolver,
                                &invoke.events, GPtr<SoupMessage>(message), nullptr, {}};
    soup_session_send_async(state.session, message, G_PRIORITY_DEFAULT, nullptr, on_download_started, job);
    return true;
}

}  // namespace shell::services

/*
 * Checks the secret at the head of a posted message, then reads the message in one pass into an
 * InvokeMessage. read_message walks the outer object and hands `args` to read_args, which can step
 * over an unreadable argument, so that the rest is still checked and the refusal can name both
 * argument and command. A TakeOver slot is passed only by the in-place entry point; read_args then
 * leaves an empty string in the arguments, and the entry point fills it from the message's own
 * buffer once reading has succeeded.
 */
#include "shell/invoke_message.h"

#include <sodium.h>

#include "shell/json_reader.h"

namespace shell {

namespace {

constexpr std::string_view kOpening = "{\"secret\":\"";

// Shorter strings are copied: moving the buffer costs as much as copying them.
constexpr std::size_t kTakeOverSize = 64 * 1024;

// The argument that may take over the message's buffer: its key and where
// its text lies in the message.
struct TakeOver {
    std::string key;
    // A view into the message, so it is valid only until that buffer is changed.
    std::string_view text;
};

// Fails the reader where an object should continue but does not.
bool object_continues(JsonReader& reader) {
    return reader.fail(reader.at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
}

// The arguments object member by member: a member whose value cannot be read
// is stepped over, and the first such member is reported with its reason.
bool read_args(JsonReader& reader, InvokeMessage& message, std::optional<std::string>& bad_key,
               std::string& bad_reason, std::optional<TakeOver>* take_over) {
    // A repeated `args` starts over, so text set aside from the earlier one must not be put into
    // the new object.
    if (take_over) take_over->reset();
    // Arguments that are not an object are taken as they are; a failure here has no key to blame
    // and refuses the message as a whole.
    if (!reader.consume('{')) return reader.value(message.args, 1);
    message.args = Json::object();
    if (reader.consume('}')) return true;
    for (;;) {
        std::string key;
        if (!reader.string(key)) return false;
        if (!reader.consume(':')) return reader.fail("expected `:`");
        const std::size_t start = reader.position();
        // A later member of the same name replaces the one set aside.
        if (take_over && *take_over && (*take_over)->key == key) take_over->reset();
        std::string_view plain;
        Json value;
        const bool is_plain = reader.plain_string(plain);
        if (is_plain && take_over && !*take_over && plain.size() >= kTakeOverSize) {
            *take_over = TakeOver{key, plain};
            message.args[std::move(key)] = std::string();
        } else if (is_plain) {
            message.args[std::move(key)] = std::string(plain);
        } else if (reader.value(value, 2)) {
            // Depth 2 counts the message object and the arguments object around the value.
            message.args[std::move(key)] = std::move(value);
        } else {
            if (!bad_key) {
                // Key and reason are saved before skip_value_from, which clears the reader's
                // reason.
                bad_key = key;
                bad_reason = reader.reason();
            }
            if (!reader.skip_value_from(start)) return false;
        }
        if (reader.consume('}')) return true;
        if (!reader.consume(',')) return object_continues(reader);
    }
}

InvokeMessage read_message(std::string_view text, std::optional<TakeOver>* take_over) {
    InvokeMessage message;
    std::optional<std::string> bad_key;
    std::string bad_reason;
    bool have_command = false;
    JsonReader reader(text);
    bool ok = reader.consume('{') || reader.fail("expected value");
    while (ok) {
        std::string key;
        ok = reader.string(key) && (reader.consume(':') || reader.fail("expected `:`"));
        if (!ok) break;
        if (key == "args") {
            ok = read_args(reader, message, bad_key, bad_reason, take_over);
        } else if (key == "cmd") {
            ok = reader.string(message.command);
            // A failed read can leave part of a name in message.command, so this flag decides
            // whether the refusal may quote it.
            have_command = ok;
        } else if (key == "replyBy") {
            std::string how;
            ok = reader.string(how);
            message.reply_by_fetch = ok && how == "fetch";
        } else {
            Json ignored;
            ok = reader.value(ignored, 1);
        }
        if (!ok || reader.consume('}')) break;
        ok = reader.consume(',') || object_continues(reader);
    }
    if (ok && !reader.at_end()) ok = reader.fail("trailing characters");
    // Broken structure takes precedence over a bad argument. The argument's refusal is built only
    // after the whole message is read, because `cmd` may follow `args`.
    if (!ok) {
        const std::string& reason = reader.reason();
        message.refusal = have_command ? "invalid message for command `" + message.command + "`: " + reason
                                       : "invalid message: " + reason;
    } else if (bad_key) {
        message.refusal = invalid_args_text(*bad_key, message.command, bad_reason);
    }
    return message;
}

}  // namespace

bool opens_with_secret(std::string_view message, const std::string& secret) {
    // The length check keeps the later accesses in range: the opening is 11 bytes, so a 32-byte
    // secret needs at least 11 + 32 + 1 = 44.
    if (secret.empty() || message.size() < kOpening.size() + secret.size() + 1) return false;
    if (message.substr(0, kOpening.size()) != kOpening) return false;
    const std::string_view given = message.substr(kOpening.size(), secret.size());
    if (sodium_memcmp(given.data(), secret.data(), secret.size()) != 0) return false;
    // Without the closing quote, a longer string that merely begins with the secret would pass.
    return message[kOpening.size() + secret.size()] == '"';
}

InvokeMessage read_invoke_message(std::string_view text) { return read_message(text, nullptr); }

InvokeMessage read_invoke_message_in_place(std::string&& text) {
    std::optional<TakeOver> take_over;
    InvokeMessage message = read_message(text, &take_over);
    if (!take_over || message.refusal) return message;
    // The offset and size must be taken before the buffer changes, as the view points into it.
    // With offset 40 and size 100000, erase shifts the argument to the front and resize cuts the
    // closing quote and all that follows.
    const std::size_t offset = static_cast<std::size_t>(take_over->text.data() - text.data());
    const std::size_t size = take_over->text.size();
    text.erase(0, offset);
    text.resize(size);
    message.args[take_over->key] = std::move(text);
    return message;
}

}  // namespace shell

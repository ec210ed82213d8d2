// The message the page's bridge script posts for one call, as UTF-8 JSON:
// {"secret":"<this run's secret>","cmd":"<name>","args":{...}}. The secret
// comes first and is checked before anything else is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/invoke.h"

namespace shell {

// True when the message opens with exactly this secret (constant time in
// the secret).
bool opens_with_secret(std::string_view message, const std::string& secret);

struct InvokeMessage {
    std::string command;
    Json args = Json::object();
    // Set when the call cannot go ahead: the plain text it is answered with.
    // An argument whose value cannot be read (a lone surrogate escape,
    // nesting deeper than kMaxJsonDepth) is named with the reader's reason.
    std::optional<std::string> refusal;
    // The page fetches the answer from the bridge's scheme instead of taking
    // it as a message reply (a reply the size of a file).
    bool reply_by_fetch = false;
};

// Reads a message that opens_with_secret(). Arguments are moved into place,
// never copied.
InvokeMessage read_invoke_message(std::string_view message);

// As above, from a message the reader may take apart: the first argument
// that is a long string of plain ASCII (a file's base64, say) is not copied
// but takes over the message's own buffer, so the message and that argument
// never both sit in memory.
InvokeMessage read_invoke_message_in_place(std::string&& message);

}  // namespace shell

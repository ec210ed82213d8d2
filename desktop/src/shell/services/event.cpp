/*
 * Validates and answers the page's event commands. Each of the four first needs a valid event
 * name; listen and unlisten then only reply, while emit and emit_to pass the payload to the
 * program's event sink.
 */
#include "shell/services/event.h"

#include <glib.h>

namespace shell::services {

bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    // Bytes are tested singly as unsigned, so "app/ready" passes while "app.ready", spaces and
    // UTF-8 letters fail.
    for (unsigned char c : name)
        if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

bool Event::handle(const std::string& command, Invoke& invoke, const AclEntry&) {
    const Json& args = invoke.args;
    const Resolver& resolver = invoke.resolver;
    // Unknown commands return false unanswered, before their arguments are looked at.
    if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") return false;
    // Arguments that are not an object yield null here and are refused below, so later args.value
    // calls cannot throw for that reason.
    const Json event = args.is_object() ? args.value("event", Json()) : Json();
    if (!event.is_string() || !valid_event_name(event.get<std::string>()))
        return resolver.reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."), true;
    if (command == "listen") {
        const Json handler = args.value("handler", Json());
        if (!handler.is_number_integer()) return resolver.reject("handler must be a listener id"), true;
        resolver.resolve(handler);
        return true;
    }
    if (command == "unlisten") {
        resolver.resolve(nullptr);
        return true;
    }
    if (command == "emit_to") {
        const Json target = args.value("target", Json());
        if (!target.is_string() && !target.is_object()) return resolver.reject("target must name a window"), true;
    }
    // An absent payload goes out as null.
    invoke.events.emit(event.get<std::string>(), args.value("payload", Json()));
    resolver.resolve(nullptr);
    return true;
}

}  // namespace shell::services

// Events from the page. Listening happens in the page's own bridge script,
// which receives every event the program emits, so listen and unlisten only
// acknowledge; emit hands the event to every page listener.
//   listen {event, handler: id} -> id     unlisten {event, eventId} -> null
//   emit {event, payload?} -> null        emit_to {target, event, payload?} -> null
#pragma once

#include <string>

#include "shell/service.h"

namespace shell::services {

// Event names are letters, digits, "-", "/", ":" and "_".
bool valid_event_name(const std::string& name);

class Event final : public Service {
public:
    std::string name() const override { return "event"; }
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;
};

}  // namespace shell::services

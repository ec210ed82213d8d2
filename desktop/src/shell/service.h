// A platform service: a named plugin of the framework with its own commands,
// reached from the page as "plugin:<name>|<command>" after the permission check.
#pragma once

#include <string>

#include "shell/acl.h"
#include "shell/invoke.h"

namespace shell {

class App;

class Service {
public:
    virtual ~Service() = default;
    virtual std::string name() const = 0;
    // Called once, in registration order, when the application is built.
    virtual void start(App&) {}
    // Runs one command; returns false when the service has no such command.
    virtual bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) {
        (void)command;
        (void)invoke;
        (void)permission;
        return false;
    }
};

}  // namespace shell

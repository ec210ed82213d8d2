// Opens links in the user's default program: http, https and mailto only.
//   open {path: url, with?: program} -> null
#pragma once

#include <functional>
#include <string>

#include "shell/service.h"

namespace shell::services {

// Null when `url` may be opened, else the refusal text.
std::string shell_open_refusal(const std::string& url);

// Hands `url` to the system's default program for it, without checking it;
// `done` gets the empty text, or why it could not be opened.
void open_outside_link(const std::string& url, std::function<void(const std::string& error)> done);

class Shell final : public Service {
public:
    std::string name() const override { return "shell"; }
    void start(App& app) override;
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;

private:
    bool open_allowed_ = false;
};

}  // namespace shell::services

// Opens links in the user's default program: http, https and mailto only.
//   open {path: url, with?: program} -> null
#pragma once

#include <string>

#include "shell/service.h"

namespace shell::services {

// Null when `url` may be opened, else the refusal text.
std::string shell_open_refusal(const std::string& url);

class Shell final : public Service {
public:
    std::string name() const override { return "shell"; }
    void start(App& app) override;
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;

private:
    bool open_allowed_ = false;
};

}  // namespace shell::services

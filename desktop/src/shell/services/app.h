// What the page may ask about the application itself.
//   name, version, identifier, shell_version, bundle_type, supports_multiple_windows -> value
//   register_listener, remove_listener -> rejected: there are no lifecycle events on Linux
#pragma once

#include <string>

#include "shell/service.h"

namespace shell::services {

inline constexpr const char* kShellVersion = "1.0.0";

class AppInfo final : public Service {
public:
    std::string name() const override { return "app"; }
    void start(App& app) override { app_ = &app; }
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;

private:
    App* app_ = nullptr;
};

}  // namespace shell::services

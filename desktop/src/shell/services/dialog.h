// The desktop's file chooser.
//   open {options: {directory?, multiple?, defaultPath?, title?}} -> path | [path] | null (cancelled)
#pragma once

#include <string>

#include "shell/service.h"

namespace shell::services {

class Dialog final : public Service {
public:
    std::string name() const override { return "dialog"; }
    void start(App& app) override { app_ = &app; }
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;

private:
    App* app_ = nullptr;
};

}  // namespace shell::services

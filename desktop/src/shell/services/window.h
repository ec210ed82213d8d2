// The main window as the page sees it: dragging, maximising and queries.
// Commands that only mean something on other systems reject with a text.
#pragma once

#include <string>

#include "shell/service.h"

namespace shell::services {

class Window final : public Service {
public:
    std::string name() const override { return "window"; }
    void start(App& app) override { app_ = &app; }
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;

private:
    App* app_ = nullptr;
};

}  // namespace shell::services

// One running instance per user session, over the session bus: a second start
// hands its arguments and working folder to the running program and ends.
#pragma once

#include <string>
#include <vector>

#include "shell/service.h"

namespace shell::services {

class SingleInstance final : public Service {
public:
    using Callback = void (*)(App& app, std::vector<std::string> args, std::string cwd);

    explicit SingleInstance(Callback callback) : callback_(callback) {}
    std::string name() const override { return "single-instance"; }

    // Called in the running program for every later start.
    void second_instance(App& app, std::vector<std::string> args, std::string cwd) const;

private:
    Callback callback_;
};

}  // namespace shell::services

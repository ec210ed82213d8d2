// Ends or restarts the program.
//   exit {code?: number} -> null (then the process ends with that status)
//   restart {} -> null (then a fresh start of the program's file replaces this one)
#pragma once

#include <string>
#include <vector>

#include "shell/service.h"

namespace shell::services {

class Process final : public Service {
public:
    std::string name() const override { return "process"; }
    // Notes the program's file and arguments before an update can replace it.
    void start(App& app) override;
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;

private:
    App* app_ = nullptr;
    std::string program_;
    std::vector<std::string> args_;
};

// The running program's file, without the " (deleted)" the kernel appends
// once an update has replaced it.
std::string own_program_path();

}  // namespace shell::services

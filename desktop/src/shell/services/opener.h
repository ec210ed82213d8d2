// Shows an item in the desktop's file manager.
//   reveal_item_in_dir {paths: [absolute path]} -> null
#pragma once

#include <string>

#include "shell/service.h"

namespace shell::services {

class Opener final : public Service {
public:
    std::string name() const override { return "opener"; }
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;
};

}  // namespace shell::services

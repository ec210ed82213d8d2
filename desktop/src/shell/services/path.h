// Paths of the user's folders and plain path arithmetic.
//   resolve_directory {directory: "home"|"temp"|"config"|"data"|"cache"|"desktop"|"document"|
//                      "download"|"picture"|"video"|"audio"|"public"|"template", path?} -> string
//   basename/dirname/extname/is_absolute/normalize {path} ; join/resolve {paths: [..]}
#pragma once

#include <optional>
#include <string>

#include "shell/invoke.h"
#include "shell/service.h"

namespace shell::services {

// The folder's path, or nothing when the name is unknown or the desktop has none.
std::optional<std::string> user_directory(const std::string& name);

// One path command on its arguments; exposed for tests.
Outcome path_command(const std::string& command, const Json& args, bool& known);

class Path final : public Service {
public:
    std::string name() const override { return "path"; }
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;
};

}  // namespace shell::services

// The program's one way to stop on a programming error or a failed start:
// one line on standard error, exit status 101, no clean-up.
#pragma once

#include <string>

namespace shell {

[[noreturn]] void fatal(const std::string& message);

}  // namespace shell

// Builds the application's configuration on a thread of its own with a large
// stack and waits for it. Every failure ends the program with status 101 and
// one line on standard error, before anything is shown.
#pragma once

#include <cstddef>
#include <functional>

#include "shell/app.h"

namespace shell {

inline constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

Context build_context_on_thread(const std::function<Context()>& build, std::size_t stack_bytes = kConfigStackBytes);

}  // namespace shell

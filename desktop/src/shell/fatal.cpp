/*
 * Writes the message and exits at once, running no atexit handlers.
 */
#include "shell/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace shell

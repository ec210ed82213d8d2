// The operating system's error text as the page sees it:
// "<description> (os error <number>)", with the C locale's description
// whatever the user's locale is.
#pragma once

#include <string>

namespace shell {

std::string os_error_text(int errnum);

}  // namespace shell

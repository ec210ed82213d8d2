/*
 * Turns an errno value into text, so 2 gives "No such file or directory (os error 2)".
 */
#include "shell/sys_error.h"

#include <locale.h>
#include <string.h>

namespace shell {

std::string os_error_text(int errnum) {
    // Created once and kept; if that fails, strerror answers in the current locale.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const char* description = c_locale ? strerror_l(errnum, c_locale) : strerror(errnum);
    return std::string(description) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace shell

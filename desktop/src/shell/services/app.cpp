/*
 * Answers the page's questions about the application from the identity in the App's context and a
 * few constants. start must have stored the App first; until then every command is rejected,
 * unknown ones included. A true return means the invoke was answered, be it with a value or a
 * rejection.
 */
#include "shell/services/app.h"

#include "shell/app.h"

namespace shell::services {

bool AppInfo::handle(const std::string& command, Invoke& invoke, const AclEntry&) {
    const Resolver& resolver = invoke.resolver;
    if (!app_) return resolver.reject("the application is not running"), true;
    const Identity& identity = app_->context().identity;
    if (command == "name") resolver.resolve(identity.product_name);
    else if (command == "version") resolver.resolve(identity.version);
    else if (command == "identifier") resolver.resolve(identity.identifier);
    else if (command == "shell_version") resolver.resolve(kShellVersion);
    else if (command == "bundle_type") resolver.resolve(nullptr);  // not known from inside the program
    else if (command == "supports_multiple_windows") resolver.resolve(false);
    else if (command == "register_listener" || command == "remove_listener")
        resolver.reject("app " + command + " is not available on Linux");
    else return false;
    return true;
}

}  // namespace shell::services

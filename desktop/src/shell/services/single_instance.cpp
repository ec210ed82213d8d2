#include "shell/services/single_instance.h"

#include "shell/app.h"
#include "shell/services/deep_link.h"

namespace shell::services {

void SingleInstance::second_instance(App& app, std::vector<std::string> args, std::string cwd) const {
    // The deep-link service sees the hand-over first, as its own step.
    if (auto* links = app.service<DeepLink>()) links->second_instance(app, args);
    if (callback_) callback_(app, std::move(args), std::move(cwd));
}

}  // namespace shell::services

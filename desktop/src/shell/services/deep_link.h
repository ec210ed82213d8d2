// Deep links of the desktop's URL schemes: the URLs the program was started
// with, and those a later start hands over. Program code subscribes to
// "deep-link://new-url" (payload: a JSON array of URL texts).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/service.h"

namespace shell::services {

// The URL's normalised text when `text` parses as a URL of one of `schemes`.
std::optional<std::string> scheme_url(const std::vector<std::string>& schemes, const std::string& text);
// A launch argument's URL: scheme_url's, or the text unchanged when it does
// not parse but begins with one of `schemes` and ":".
std::optional<std::string> launch_url(const std::vector<std::string>& schemes, const std::string& text);

class DeepLink final : public Service {
public:
    static constexpr const char* kNewUrlEvent = "deep-link://new-url";
    using Listener = void (*)(App& app, const std::string& payload);

    // `launch_args` as main received them, the program path first.
    explicit DeepLink(std::vector<std::string> launch_args);

    std::string name() const override { return "deep-link"; }
    // Reads the schemes from the settings {"desktop": {"schemes": [...]}}.
    void start(App& app) override;
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;

    void configure(std::vector<std::string> schemes);
    void listen(Listener listener);
    // The URLs of the launch, or of the last start that handed one over.
    std::optional<std::vector<std::string>> current() const;
    // A later start: when it was given exactly one argument and that is a URL
    // of our schemes, it becomes current and "deep-link://new-url" goes out.
    void second_instance(App& app, const std::vector<std::string>& args);

private:
    void announce(App& app, const std::vector<std::string>& urls);

    std::vector<std::string> launch_args_;
    mutable std::mutex mutex_;
    std::vector<std::string> schemes_;
    std::optional<std::vector<std::string>> current_;
    std::vector<Listener> listeners_;
};

}  // namespace shell::services

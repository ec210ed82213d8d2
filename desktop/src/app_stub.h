// Desktop launchers: bundles in ~/Applications/Quorvane Apps that open one
// app's deep link. Only created on macOS; here they are listed and removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "icon_png.h"
#include "shell/invoke.h"

// One launcher as listed.
struct AppStub {
    std::string path;
    std::string label;
    std::string url;
    std::string workspace_id;
    std::string app_name;
};


// The user's home folder, or why there is none.
struct HomeDir {
    std::optional<std::string> path;
    std::string error;
};

// $HOME when set, else the password database's entry for this user.
HomeDir user_home_dir();

// ~/Applications/Quorvane Apps, or "no home directory: <error>".
struct LauncherFolder {
    std::optional<std::string> path;
    std::string error;
};
LauncherFolder launcher_folder(const HomeDir& home);

inline constexpr std::string_view kLauncherMarker = "org.quorvane.applauncher";

// The text of the <string> that follows <key>key</key>, with &lt; &gt; &amp;
// decoded.
std::optional<std::string> plist_string_value(std::string_view text, std::string_view key);

// The launcher described by `bundle`/Contents/Info.plist, when that is one
// of ours. `path` is the listed path.
std::optional<AppStub> read_launcher(const std::string& bundle);

// Declared field order, as the page expects.
nlohmann::ordered_json app_stub_json(const AppStub& stub);

// Launchers in the folder, sorted by label (bytes); any failure lists nothing.
std::vector<AppStub> list_app_stubs(const HomeDir& home);

shell::Outcome qv_app_stub_create(const std::string& label, const std::string& url,
                                  const std::string& workspace_id, const std::string& app_name,
                                  const std::vector<IconPng>& icons);
shell::Outcome qv_app_stub_list(const HomeDir& home = user_home_dir());
shell::Outcome qv_app_stub_remove(const std::string& path, const HomeDir& home = user_home_dir());

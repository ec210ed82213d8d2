// The program's compiled-in configuration: identity, the one window, the page
// policy, the settings of the platform services and the permission table.
#pragma once

#include <string>

#include "shell/app.h"

// The page policy before the framework adds the script hashes of each page.
std::string content_security_policy();

// Builds the whole configuration value from the embedded asset tables.
shell::Context generated_context(const shell::AssetManifest& assets);

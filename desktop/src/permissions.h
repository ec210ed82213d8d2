// The page's permissions: which platform-service commands the window "main"
// may call from the program's own pages, and where the HTTP service may go.
#pragma once

#include <string>
#include <vector>

#include "shell/acl.h"

// URL patterns of the HTTP service for the service's domain.
std::vector<std::string> http_url_scope(const std::string& service_domain);

// One entry per allowed "plugin:<service>|<command>", for window "main" and
// local pages only; the http commands carry the HTTP URL scope.
std::vector<shell::AclEntry> permission_entries(const std::string& service_domain);

// The table of the build's service domain.
shell::Acl permission_table();

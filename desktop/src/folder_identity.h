// What names one folder however its path is spelled: the same text for
// "/ws", "/ws/", "/ws/.", "/ws/../ws" and a link to it, whether or not the
// folder exists yet.
#pragma once

#include <string>

// The canonical form of the longest part of `path` that exists (links
// followed, dangling ones too), then the rest with "." and ".." worked out
// as written. A relative path is taken from the working folder.
std::string folder_identity(const std::string& path);

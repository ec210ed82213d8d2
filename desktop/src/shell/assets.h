// The web client's files embedded in the program and how they are served
// under the program's own origin: content types, the page policy with the
// script hashes the build computed, and the single-page fallback.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/scheme_types.h"

namespace shell {

// Written by the build (tools/embed_assets) from the web client's output folder.
struct AssetManifest {
    std::string resource_prefix;             // GResource path under which the files live
    std::vector<std::string> paths;          // "/index.html", "/assets/app-1a2b.js", ...
    std::vector<std::string> script_hashes;  // "'sha256-…'" of every JavaScript asset
    std::map<std::string, std::vector<std::string>> inline_script_hashes;  // per HTML page
};

// Content type from the file name's extension ("application/octet-stream" when unknown).
std::string content_type_for(const std::string& path);

// The page policy for one HTML page: the base policy with every asset hash and the
// page's own inline-script hashes appended to script-src.
std::string page_policy(const std::string& base_policy, const AssetManifest& manifest,
                        const std::string& page_path);

class AssetServer {
public:
    AssetServer(const AssetManifest& manifest, std::string base_policy)
        : manifest_(manifest), base_policy_(std::move(base_policy)) {}

    // Serves the path part of a request URI. An embedded file answers as itself
    // (a folder path by its index.html); a missing path that looks like an asset
    // (below /assets/ or /docs/, or a top-level file name) is 404; every other
    // path is a client-side route and gets index.html, so a reload works on any
    // route, "/w/abc/f/notes/a.md" and "/w/abc/" included.
    SchemeResponse serve(const std::string& path) const;

    const AssetManifest& manifest() const { return manifest_; }

private:
    bool exists(const std::string& path) const;
    SchemeResponse file_response(const std::string& path) const;

    const AssetManifest& manifest_;
    std::string base_policy_;
};

}  // namespace shell

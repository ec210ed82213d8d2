/*
 * Fills one shell::Context from literals, QV_ macros and values from other headers; the asset
 * manifest is the only input the caller supplies.
 */
#include "config.h"

#include "permissions.h"
#include "stopped_window.h"
#include "window_icon.h"

// A directive named here replaces default-src for its kind of load instead of adding to it, so
// 'self' has to be repeated wherever the page's own files must load. The space ending the
// style-src literal keeps QV_FONT_STYLE_HOST a separate source.
std::string content_security_policy() {
    return std::string("default-src 'self'") +
           "; script-src 'self' 'wasm-unsafe-eval'" +
           "; connect-src 'self' ipc: http://ipc.localhost http://localhost:* ws://localhost:* wss://*" +
           "; frame-src http://localhost:* qvapp:" +
           "; img-src 'self' data: blob:" +
           // Audio and video previews play decrypted bytes from blob: URLs.
           "; media-src 'self' blob:" +
           "; style-src 'self' 'unsafe-inline' " + QV_FONT_STYLE_HOST +
           "; font-src 'self' " + QV_FONT_HOST;
}

shell::Context generated_context(const shell::AssetManifest& assets) {
    shell::Context context;
    context.identity = {"Quorvane", QV_VERSION, "org.quorvane.app", "quorvane"};
    context.window.label = "main";
    context.window.url = "index.html";
    context.window.title = "Quorvane";
    context.window.width = 1200;
    context.window.height = 800;
    context.window.min_width = 800;
    context.window.min_height = 600;
    context.window.icon_rgba = kWindowIconRgba;
    context.window.icon_size = kWindowIconSize;
    context.policy = content_security_policy();
    context.acl = permission_table();
    context.service_settings["deep-link"] = {{"desktop", {{"schemes", {"qv"}}}}};
    context.service_settings["shell"] = {{"open", true}};
    // {{target}} and {{arch}} are inside the string literal, so they enter the setting as plain
    // text, unfilled.
    context.service_settings["updater"] = {
        {"endpoints", {std::string(QV_SERVICE_URL) + "/api/desktop/update?target={{target}}&arch={{arch}}"}},
        {"pubkey", QV_UPDATE_PUBKEY}};
    // Only the address is stored, so the manifest must outlive the returned context.
    context.assets = &assets;
    context.plan_recovery = stopped_window_plan;
    return context;
}

// The web context (website data, automation) and the one configured window
// with its webview.
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

struct Context;
class Bridge;

struct CreatedWindow {
    GtkWindow* window;
    WebKitWebView* view;
};

// Website data persists under the XDG data and cache folders, in a folder
// named after the program's identifier.
WebKitWebContext* create_web_context(const Context& context);

CreatedWindow create_window(GtkApplication* app, WebKitWebContext* web_context, const Context& context,
                            Bridge& bridge, const std::string& origin);

}  // namespace shell

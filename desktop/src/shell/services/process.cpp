/*
 * Ends the program with a status the page chooses, or starts it afresh. The program's path and
 * arguments are read from /proc when the service starts, and restart depends on them. A restart
 * gives up the instance name, spawns the new process, answers the page and then quits, in that
 * order. An exit answers first and leaves the ending to a later turn of the main loop.
 */
#include "shell/services/process.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gio/gio.h>

#include "shell/app.h"

namespace shell::services {

std::string own_program_path() {
    std::string path(4096, '\0');
    // readlink adds no terminating zero, so the returned length alone says where the path ends. An
    // empty result stands for failure, and restart refuses on it.
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return {};
    path.resize(static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    // "/opt/app (deleted)" becomes "/opt/app", the place where the replacing file lies.
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

namespace {

// The kernel ends each argument with a zero byte, so "app\0--x\0" gives "app" and "--x". Empty
// arguments are kept.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        // The last piece had no zero byte after it; substr has already taken everything up to the
        // end.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

// The single-instance name is given up before the new process starts, so it
// becomes the running instance instead of handing its arguments to us.
void release_instance_name(App& app) {
    GApplication* gapp = G_APPLICATION(app.gtk_application());
    GDBusConnection* bus = gapp ? g_application_get_dbus_connection(gapp) : nullptr;
    if (!bus) return;
    // Synchronous on purpose of order: the bus has handled the release, or 5000 ms have passed,
    // before the caller spawns.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", g_application_get_application_id(gapp)), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (reply) g_variant_unref(reply);
}

}  // namespace

void Process::start(App& app) {
    app_ = &app;
    program_ = own_program_path();
    args_ = own_arguments();
}

bool Process::handle(const std::string& command, Invoke& invoke, const AclEntry&) {
    const Resolver& resolver = invoke.resolver;
    if (command == "exit") {
        const Json code = invoke.args.is_object() ? invoke.args.value("code", Json(0)) : Json(0);
        if (!code.is_number_integer()) return resolver.reject("code must be an integer"), true;
        resolver.resolve(nullptr);
        // After the answer has left: end with the page's status.
        auto* status = new int(code.get<int>());
        // At low priority the callback waits until the loop has no more urgent work. std::exit
        // does not return, so the status needs no freeing.
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) -> gboolean {
                std::exit(*static_cast<int*>(data));
            },
            status, nullptr);
        return true;
    }
    if (command == "restart") {
        if (program_.empty() || !app_) return resolver.reject("the program's own file is unknown"), true;
        std::vector<char*> argv;
        argv.push_back(program_.data());
        // Starts at 1 because the noted program path takes the place of the old argument 0. The
        // pointers borrow from the members, which stay unchanged during the spawn.
        for (size_t i = 1; i < args_.size(); ++i) argv.push_back(args_[i].data());
        argv.push_back(nullptr);
        release_instance_name(*app_);
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
            resolver.reject(std::string("could not restart: ") + (error ? error->message : "spawn failed"));
            if (error) g_error_free(error);
            return true;
        }
        resolver.resolve(nullptr);
        app_->quit();
        return true;
    }
    return false;
}

}  // namespace shell::services

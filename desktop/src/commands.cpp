#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>
#include <string_view>
#include <vector>

#include "agent_api.h"
#include "app_protocol.h"
#include "app_stub.h"
#include "base64.h"
#include "command_args.h"
#include "deep_link.h"
#include "disk.h"
#include "oauth.h"
#include "shell/sys_error.h"
#include "shell/utf8.h"

using shell::Invoke;
using shell::Json;
using shell::Outcome;

// ---- File commands --------------------------------------------------------

Outcome qv_fs_read(const std::string& base, const std::string& path) {
    const PathResult target = resolve_in_workspace(base, path);
    if (!target.ok()) return Outcome::failure(target.error);
    std::string content;
    if (auto error = read_whole_file(target.path, content)) return Outcome::failure(*error);
    if (!shell::utf8::is_valid(content)) return Outcome::failure("stream did not contain valid UTF-8");
    return Outcome::success(std::move(content));
}

Outcome qv_fs_read_bytes(const std::string& base, const std::string& path) {
    const PathResult target = resolve_in_workspace(base, path);
    if (!target.ok()) return Outcome::failure(target.error);
    std::string content;
    if (auto error = read_whole_file(target.path, content)) return Outcome::failure(*error);
    return Outcome::success(qv::base64::encode(content));
}

namespace {

Outcome write_into_workspace(const std::string& base, const std::string& path, std::string_view bytes) {
    const PathResult target = ensure_workspace_root(base, path);
    if (!target.ok()) return Outcome::failure(target.error);
    if (auto error = write_file_replacing(target.path, bytes)) return Outcome::failure(*error);
    return Outcome::success();
}

}  // namespace

Outcome qv_fs_write(const std::string& base, const std::string& path, const std::string& content) {
    return write_into_workspace(base, path, content);
}

Outcome qv_fs_write_bytes(const std::string& base, const std::string& path, const std::string& content_b64) {
    // Decoded before anything touches the disk.
    std::string bytes, error;
    if (!qv::base64::decode(content_b64, bytes, error)) return Outcome::failure("bad base64: " + error);
    return write_into_workspace(base, path, bytes);
}

Outcome qv_fs_delete(const std::string& base, const std::string& path) {
    const PathResult target = resolve_in_workspace(base, path);
    if (!target.ok()) return Outcome::failure(target.error);
    // Anything that cannot be looked at (missing, a dangling link) counts as
    // already gone.
    struct stat st {};
    if (::stat(target.path.c_str(), &st) != 0) return Outcome::success();
    // unlink removes a link itself and refuses a folder with EISDIR.
    if (::unlink(target.path.c_str()) != 0) return Outcome::failure(shell::os_error_text(errno));
    return Outcome::success();
}

Outcome qv_fs_list(const std::string& base) {
    const PathResult root = canonical_workspace_root(base);
    if (!root.ok()) return Outcome::failure(root.error);
    std::vector<ListedFile> files;
    if (auto error = list_workspace_files(root.path, root.path, files)) return Outcome::failure(*error);
    // ListedFile is a declared record; its order ("path", "size") is also the
    // sorted order, so it survives the reply's sorted-key objects.
    Json reply = Json::array();
    for (const auto& file : files) reply.push_back(Json(nlohmann::ordered_json(file)));
    return Outcome::success(std::move(reply));
}

// ---- Dispatch -------------------------------------------------------------

namespace {

void fs_read(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    auto path = in.text("path");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    invoke.resolver.answer(qv_fs_read(base, path));
}

void fs_read_bytes(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    auto path = in.text("path");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    invoke.resolver.answer(qv_fs_read_bytes(base, path));
}

void fs_write(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    auto path = in.text("path");
    auto content = in.text("content");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    invoke.resolver.answer(qv_fs_write(base, path, content));
}

void fs_write_bytes(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    auto path = in.text("path");
    auto content_b64 = in.text("contentB64");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    invoke.resolver.answer(qv_fs_write_bytes(base, path, content_b64));
}

void fs_delete(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    auto path = in.text("path");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    invoke.resolver.answer(qv_fs_delete(base, path));
}

void fs_list(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    invoke.resolver.answer(qv_fs_list(base));
}

// The remaining commands decode their arguments here and run their bodies
// from the areas that own them, with the shared state from the store.

AgentScripts& installed_agent_scripts() {
    static AgentScripts scripts;
    return scripts;
}

void register_app(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto host = in.text("host");
    auto dir = in.text("dir");
    auto app = in.text("app");
    auto version = in.text("version");
    auto csp = in.optional_text("csp");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    invoke.resolver.answer(qv_register_app(invoke.state.get<AppRegistry>(), host, dir, app, version, csp));
}

void take_pending_deep_link(Invoke& invoke) {
    invoke.resolver.answer(qv_take_pending_deep_link(invoke.state.get<PendingDeepLinks>()));
}

void agent_enable(Invoke& invoke) {
    invoke.resolver.answer(qv_agent_enable(invoke.state.get<AgentApi>(), invoke.events, installed_agent_scripts()));
}

void agent_disable(Invoke& invoke) { invoke.resolver.answer(qv_agent_disable(invoke.state.get<AgentApi>())); }

void agent_status(Invoke& invoke) { invoke.resolver.answer(qv_agent_status(invoke.state.get<AgentApi>())); }

void agent_respond(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto id = in.u64("id");
    auto ok = in.boolean("ok");
    auto data = in.any("data");
    auto error = in.optional_text("error");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    invoke.resolver.answer(qv_agent_respond(invoke.state.get<AgentApi>(), id, ok, data, error));
}

void oauth_listen(Invoke& invoke) { invoke.resolver.answer(qv_oauth_listen(invoke.state.get<OAuthListener>())); }

// Answers later from the wait's own thread.
void oauth_await(Invoke& invoke) { qv_oauth_await(invoke.state.get<OAuthListener>(), invoke.resolver); }

void oauth_cancel(Invoke& invoke) { invoke.resolver.answer(qv_oauth_cancel(invoke.state.get<OAuthListener>())); }

void app_stub_create(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto label = in.text("label");
    auto url = in.text("url");
    auto workspace_id = in.text("workspaceId");
    auto app_name = in.text("appName");
    auto icons = in.icons("icons");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    invoke.resolver.answer(qv_app_stub_create(label, url, workspace_id, app_name, icons));
}

void app_stub_list(Invoke& invoke) { invoke.resolver.answer(qv_app_stub_list()); }

void app_stub_remove(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto path = in.text("path");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    invoke.resolver.answer(qv_app_stub_remove(path));
}

struct Command {
    std::string_view name;
    void (*run)(Invoke&);
};

constexpr std::size_t kShortest = 10;
constexpr std::size_t kLongest = 25;

// Looked up by the name's length first, then by the whole name.
const std::array<std::vector<Command>, kLongest - kShortest + 1>& commands_by_length() {
    static const auto table = [] {
        std::array<std::vector<Command>, kLongest - kShortest + 1> t;
        const Command all[] = {
            {"qv_fs_read", fs_read},
            {"qv_fs_list", fs_list},
            {"qv_fs_write", fs_write},
            {"qv_fs_delete", fs_delete},
            {"qv_oauth_await", oauth_await},
            {"qv_register_app", register_app},
            {"qv_agent_enable", agent_enable},
            {"qv_agent_status", agent_status},
            {"qv_oauth_listen", oauth_listen},
            {"qv_oauth_cancel", oauth_cancel},
            {"qv_fs_read_bytes", fs_read_bytes},
            {"qv_agent_disable", agent_disable},
            {"qv_agent_respond", agent_respond},
            {"qv_app_stub_list", app_stub_list},
            {"qv_fs_write_bytes", fs_write_bytes},
            {"qv_app_stub_create", app_stub_create},
            {"qv_app_stub_remove", app_stub_remove},
            {"qv_take_pending_deep_link", take_pending_deep_link},
        };
        for (const auto& command : all) t[command.name.size() - kShortest].push_back(command);
        return t;
    }();
    return table;
}

}  // namespace

void provide_agent_scripts(AgentScripts scripts) {
    installed_agent_scripts() = scripts;
}

bool command_dispatcher(Invoke& invoke) {
    const std::string_view name = invoke.command;
    if (name.size() < kShortest || name.size() > kLongest) return false;
    for (const auto& command : commands_by_length()[name.size() - kShortest]) {
        if (command.name != name) continue;
        // Bad input must never take the program down; whatever escapes a
        // body still answers the page with one text.
        try {
            command.run(invoke);
        } catch (const std::bad_alloc&) {
            invoke.resolver.reject("out of memory");
        } catch (const std::exception& e) {
            invoke.resolver.reject(e.what());
        }
        return true;
    }
    return false;
}

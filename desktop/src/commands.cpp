#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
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
#include "folder_identity.h"
#include "oauth.h"
#include "shell/json_writer.h"
#include "shell/sys_error.h"
#include "shell/utf8.h"

using shell::Invoke;
using shell::Json;
using shell::Outcome;

// ---- File commands --------------------------------------------------------

Outcome qv_fs_read(const std::string& base, const std::string& path) {
    std::string content;
    if (auto error = read_workspace_file(base, path, content)) return Outcome::failure(*error);
    if (!shell::utf8::is_valid(content)) return Outcome::failure("stream did not contain valid UTF-8");
    // Written as JSON here, off the main thread, and sent on as it is.
    std::string json;
    shell::append_json_string(json, content);
    return Outcome::success_json_text(std::move(json));
}

Outcome qv_fs_read_bytes(const std::string& base, const std::string& path) {
    // Encoded as it is read, so the file's bytes are never held beside their
    // text, with room for the bridge to wrap the reply where it lies: a reply
    // can be the size of a file.
    // Base64 never needs escaping: the JSON string is the encoding in quotes.
    std::string json = "\"";
    std::string carry;  // the bytes of a chunk beyond its last whole group of three
    const ChunkSink sink{
        [&](std::size_t size) { json.reserve((size + 2) / 3 * 4 + 2 + shell::kReplyEnvelopeRoom); },
        [&](std::string_view chunk) {
            if (!carry.empty()) {
                const std::size_t take = std::min(chunk.size(), 3 - carry.size());
                carry.append(chunk.substr(0, take));
                chunk.remove_prefix(take);
                if (carry.size() < 3) return;
                qv::base64::encode_append(carry, json);
                carry.clear();
            }
            const std::size_t whole = chunk.size() / 3 * 3;
            qv::base64::encode_append(chunk.substr(0, whole), json);
            carry.assign(chunk.substr(whole));
        },
    };
    if (auto error = read_workspace_file(base, path, sink)) return Outcome::failure(*error);
    qv::base64::encode_append(carry, json);
    json += '"';
    return Outcome::success_json_text(std::move(json));
}

namespace {

Outcome write_into_workspace(const std::string& base, const std::string& path, std::string_view bytes) {
    if (auto error = write_workspace_file(base, path, bytes)) return Outcome::failure(*error);
    return Outcome::success();
}

}  // namespace

Outcome qv_fs_write(const std::string& base, const std::string& path, const std::string& content) {
    return write_into_workspace(base, path, content);
}

Outcome qv_fs_write_bytes(const std::string& base, const std::string& path, std::string content_b64) {
    // Decoded in its own buffer, before anything touches the disk.
    std::string error;
    if (!qv::base64::decode_in_place(content_b64, error)) return Outcome::failure("bad base64: " + error);
    return write_into_workspace(base, path, content_b64);
}

Outcome qv_fs_delete(const std::string& base, const std::string& path) {
    if (auto error = delete_workspace_file(base, path)) return Outcome::failure(*error);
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

// Bad input must never take the program down: whatever escapes `run` still
// answers the page with one text (unless it has been answered already).
template <class Run>
void guarded(const shell::Resolver& resolver, Run&& run) {
    try {
        run();
    } catch (const std::bad_alloc&) {
        resolver.reject("out of memory");
    } catch (const std::exception& e) {
        resolver.reject(e.what());
    }
}

// The lane of one workspace folder: the same folder however its path is
// spelled (".", "..", a link), also before a write creates it, so a write
// and a later delete through another spelling keep their order.
std::string workspace_lane(const std::string& base) {
    return "workspace:" + folder_identity(base);
}

// File commands run off the event loop, one at a time per workspace folder
// in the order the page sent them, so a write and a later read of the same
// file see each other, while a large file moving in one workspace holds up
// neither the window nor the commands of another.
void on_workspace_lane(Invoke& invoke, const std::string& base, std::function<Outcome()> body) {
    auto work = [resolver = invoke.resolver, body = std::move(body)] {
        guarded(resolver, [&] { resolver.answer(body()); });
    };
    if (!invoke.lanes) return work();
    invoke.lanes->run(workspace_lane(base), std::move(work));
}

void fs_read(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    auto path = in.text("path");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    on_workspace_lane(invoke, base, [base, path] { return qv_fs_read(base, path); });
}

void fs_read_bytes(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    auto path = in.text("path");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    on_workspace_lane(invoke, base, [base, path] { return qv_fs_read_bytes(base, path); });
}

// Contents are moved out of the arguments and into the work, never copied.
void fs_write(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    auto path = in.text("path");
    auto content = std::make_shared<std::string>(in.take_text("content"));
    if (!in.ok()) return invoke.resolver.reject(in.error());
    on_workspace_lane(invoke, base, [base, path, content] { return qv_fs_write(base, path, *content); });
}

void fs_write_bytes(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    auto path = in.text("path");
    auto content_b64 = std::make_shared<std::string>(in.take_text("contentB64"));
    if (!in.ok()) return invoke.resolver.reject(in.error());
    on_workspace_lane(invoke, base,
                      [base, path, content_b64] { return qv_fs_write_bytes(base, path, std::move(*content_b64)); });
}

void fs_delete(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    auto path = in.text("path");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    on_workspace_lane(invoke, base, [base, path] { return qv_fs_delete(base, path); });
}

void fs_list(Invoke& invoke) {
    ArgReader in(invoke.command, invoke.args);
    auto base = in.text("base");
    if (!in.ok()) return invoke.resolver.reject(in.error());
    on_workspace_lane(invoke, base, [base] { return qv_fs_list(base); });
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
        guarded(invoke.resolver, [&] { command.run(invoke); });
        return true;
    }
    return false;
}

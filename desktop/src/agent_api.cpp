#include "agent_api.h"

#include <unistd.h>

#include <system_error>
#include <thread>

#include "secret_token.h"
#include "shell/sys_error.h"
#include "shell/utf8.h"

namespace {

using shell::Json;

// Deeper JSON than this is refused as invalid: the serialiser recurses, and
// sending the event for a 4 MiB body of brackets would exhaust the stack.
constexpr int kMaxJsonDepth = 128;

bool nesting_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void answer(LoopbackRequest& request, int status, const Json& body) {
    request.respond({status, {{"Content-Type", "application/json"}}, compact(body)});
}

void answer_error(LoopbackRequest& request, int status, std::string_view error) {
    answer(request, status, Json{{"error", error}});
}

// An accepted request and the channel its answer comes on.
struct Waiting {
    std::unique_ptr<LoopbackRequest> request;
    OneShot<AgentReply>::Receiver receiver;
};

// Waits for the page's answer to one accepted request and writes it back.
void await_reply(Waiting& waiting, uint64_t id, PendingAgentRequests& pending, std::chrono::milliseconds wait) {
    AgentReply reply;
    auto got = waiting.receiver.wait_until(std::chrono::steady_clock::now() + wait, reply);
    if (got != OneShot<AgentReply>::Wait::Value) {
        {
            std::lock_guard lock(pending.mutex);
            pending.waiting.erase(id);
        }
        answer_error(*waiting.request, 504, "timeout");
        return;
    }
    if (reply.ok)
        answer(*waiting.request, 200, Json{{"data", std::move(reply.data)}, {"ok", true}});
    else
        answer_error(*waiting.request, 400, reply.error.value_or("operation failed"));
}

struct ServerContext {
    std::shared_ptr<LoopbackServer> server;
    shell::EventEmitter* events;
    std::string token;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<PendingAgentRequests> pending;
    uint16_t port;
    LoopbackTimings timings;
    BackgroundThreads* reply_waits;  // the AgentApi's, which joins this thread first
    std::size_t max_waiting;
};

// Checks one request in order; an accepted one becomes an event, and its
// answer is awaited on a thread of its own so other requests go on.
void handle_request(ServerContext& context, std::unique_ptr<LoopbackRequest> request, uint64_t& next_id) {
    LoopbackRequest& r = *request;
    if (r.header("Origin")) return answer_error(r, 403, "origin not allowed");

    const std::string* host = r.header("Host");
    std::string port = std::to_string(context.port);
    if (!host || (*host != "127.0.0.1:" + port && *host != "localhost:" + port))
        return answer_error(r, 403, "bad host");

    const std::string* authorization = r.header("Authorization");
    if (!authorization || authorization->size() < 7 || authorization->compare(0, 7, "Bearer ") != 0 ||
        !secrets_equal(std::string_view(*authorization).substr(7), context.token))
        return answer_error(r, 401, "unauthorized");

    if (r.body_too_large) return answer_error(r, 400, "body too large");
    if (!shell::utf8::is_valid(r.body)) return answer_error(r, 400, "unreadable body");
    // No JSON text holds a raw NUL; the parser would stop reading at one.
    if (r.body.find('\0') != std::string::npos || nesting_too_deep(r.body))
        return answer_error(r, 400, "invalid json");
    Json value = Json::parse(r.body, nullptr, false);
    if (value.is_discarded()) return answer_error(r, 400, "invalid json");

    auto op = value.is_object() ? value.find("op") : Json::iterator{};
    if (!value.is_object() || op == value.end() || !op->is_string()) return answer_error(r, 400, "missing op");
    auto args_it = value.find("args");
    Json args = args_it == value.end() ? Json(nullptr) : std::move(*args_it);
    // Requests waiting for the page are the ones it has not answered yet; a
    // thread still writing an answer out no longer counts.
    bool full;
    {
        std::lock_guard lock(context.pending->mutex);
        full = context.pending->waiting.size() >= context.max_waiting;
    }
    if (full) return answer_error(r, 503, "busy");

    uint64_t id = next_id++;
    auto [sender, receiver] = OneShot<AgentReply>::make();
    {
        std::lock_guard lock(context.pending->mutex);
        context.pending->waiting.insert_or_assign(id, std::move(sender));
    }
    try {
        context.events->emit("qv://agent-request", shell::EventPayload{{"id", id}, {"op", *op}, {"args", std::move(args)}});
    } catch (...) {
        {
            std::lock_guard lock(context.pending->mutex);
            context.pending->waiting.erase(id);
        }
        return answer_error(r, 500, "webview unavailable");
    }

    auto waiting = std::make_shared<Waiting>(Waiting{std::move(request), std::move(receiver)});
    auto job = [waiting, id, pending = context.pending, wait = context.timings.agent_wait] {
        await_reply(*waiting, id, *pending, wait);
    };
    try {
        context.reply_waits->start(job);
    } catch (const std::system_error&) {
        job();  // no thread to spare: wait here, one request at a time
    }
}

void run_agent_server(ServerContext context) {
    uint64_t next_id = 1;
    for (;;) {
        if (context.stop->load()) break;
        std::unique_ptr<LoopbackRequest> request;
        auto received = context.server->receive(context.timings.poll, request);
        if (received == LoopbackServer::Received::TimedOut) continue;
        if (received == LoopbackServer::Received::Failed) break;
        handle_request(context, std::move(request), next_id);
    }
    // A bridge turned off delivers no answer any more: requests taken in
    // after it was turned off answer 504 now rather than after their wait.
    if (context.stop->load()) {
        std::lock_guard lock(context.pending->mutex);
        context.pending->waiting.clear();
    }
}

// Ends a bridge: the thread stops within one poll and every waiting request
// answers 504 at once.
void retire(AgentServer& server) {
    server.stop->store(true);
    std::lock_guard lock(server.pending->mutex);
    server.pending->waiting.clear();
}

}  // namespace

void stop_agent_bridge(AgentApi& api) {
    {
        std::lock_guard lock(api.mutex);
        if (api.server) {
            retire(*api.server);
            // Queued requests are still answered; nothing new is accepted.
            if (auto server = api.server->server.lock()) server->close_listener();
            api.server.reset();
        }
    }
    api.server_threads.join_all();
    api.reply_waits.join_all();
}

AgentApi::~AgentApi() { stop_agent_bridge(*this); }

LoopbackCredentials loopback_credentials(uint16_t port, std::string_view token) {
    return {"prod", port, std::string(token), "http://127.0.0.1:" + std::to_string(port)};
}

std::string loopback_credentials_text(const LoopbackCredentials& credentials) {
    nlohmann::ordered_json file;
    file["channel"] = credentials.channel;
    file["port"] = credentials.port;
    file["token"] = credentials.token;
    file["url"] = credentials.url;
    return file.dump(2);
}

shell::Outcome qv_agent_enable(AgentApi& api, shell::EventEmitter& events, const AgentScripts& scripts) {
    std::lock_guard lock(api.mutex);
    if (api.server) {
        if (!api.server->server.expired())
            return shell::Outcome::success({{"port", api.server->port}, {"token", api.server->token}});
        // The thread ended on its own: start afresh.
        retire(*api.server);
        api.server.reset();
    }

    std::string error;
    auto token = new_secret_token(error);
    if (!token) return shell::Outcome::failure(error);

    auto server = LoopbackServer::bind(kAgentBodyCap, error, api.timings.request_deadline);
    if (!server) return shell::Outcome::failure(bind_failure_text(error));
    uint16_t port = server->port();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto pending = std::make_shared<PendingAgentRequests>();

    DotPath credentials = agent_credentials_path();
    if (!credentials.ok()) return shell::Outcome::failure(credentials.error);
    if (int err = create_dir_all(credentials.path.parent_path()))
        return shell::Outcome::failure("mkdir: " + shell::os_error_text(err));
    if (int err = replace_file_atomically(credentials.path, loopback_credentials_text(loopback_credentials(port, *token)), 0600))
        return shell::Outcome::failure("write creds: " + shell::os_error_text(err));

    install_agent_scripts(scripts);

    std::weak_ptr<LoopbackServer> watch = server;
    try {
        api.server_threads.start([context = ServerContext{std::move(server), &events, *token, stop, pending, port,
                                                          api.timings, &api.reply_waits, api.max_waiting}]() mutable {
            run_agent_server(std::move(context));
        });
    } catch (const std::system_error& e) {
        // The file would point agents at a closed port.
        ::unlink(credentials.path.c_str());
        return shell::Outcome::failure("start server: " + shell::os_error_text(e.code().value()));
    }

    api.server = AgentServer{*token, std::move(stop), std::move(pending), port, std::move(watch)};
    return shell::Outcome::success({{"port", port}, {"token", *token}});
}

shell::Outcome qv_agent_disable(AgentApi& api) {
    std::lock_guard lock(api.mutex);
    if (api.server) {
        retire(*api.server);
        api.server.reset();
    }
    DotPath credentials = agent_credentials_path();
    if (credentials.ok()) ::unlink(credentials.path.c_str());
    return shell::Outcome::success(nullptr);
}

shell::Outcome qv_agent_status(AgentApi& api) {
    std::lock_guard lock(api.mutex);
    if (!api.server || api.server->server.expired()) return shell::Outcome::success({{"running", false}});
    return shell::Outcome::success({{"port", api.server->port}, {"running", true}});
}

shell::Outcome qv_agent_respond(AgentApi& api, uint64_t id, bool ok, std::optional<shell::Json> data,
                                std::optional<std::string> error) {
    std::lock_guard lock(api.mutex);
    if (!api.server) return shell::Outcome::success(nullptr);
    OneShot<AgentReply>::Sender sender;
    {
        std::lock_guard pending_lock(api.server->pending->mutex);
        auto it = api.server->pending->waiting.find(id);
        if (it == api.server->pending->waiting.end()) return shell::Outcome::success(nullptr);
        sender = std::move(it->second);
        api.server->pending->waiting.erase(it);
    }
    sender.send({ok, data ? std::move(*data) : shell::Json(nullptr), std::move(error)});
    return shell::Outcome::success(nullptr);
}

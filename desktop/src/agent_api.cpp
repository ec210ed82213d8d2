#include "agent_api.h"

#include <unistd.h>

#include <optional>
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
    uint64_t id = 0;
};

// Waits for the page's answer to one accepted request and writes it back.
void await_reply(Waiting& waiting, PendingAgentRequests& pending, std::chrono::milliseconds wait) {
    AgentReply reply;
    auto got = waiting.receiver.wait_until(std::chrono::steady_clock::now() + wait, reply);
    if (got != OneShot<AgentReply>::Wait::Value) {
        {
            std::lock_guard lock(pending.mutex);
            pending.waiting.erase(waiting.id);
        }
        answer_error(*waiting.request, 504, "timeout");
        return;
    }
    if (reply.ok)
        answer(*waiting.request, 200, Json{{"data", std::move(reply.data)}, {"ok", true}});
    else
        answer_error(*waiting.request, 400, reply.error.value_or("operation failed"));
}

// What the server thread and the threads waiting for the page share.
struct Dispatch {
    shell::EventEmitter* events;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<PendingAgentRequests> pending;
    std::chrono::milliseconds wait;
    std::size_t max_waiting;
};

// Hands a request whose place among the waiting is taken (`id`, with its
// sender in the map) to the page. On failure answers 500 and gives the place up.
std::optional<Waiting> hand_to_page(const Dispatch& dispatch, HeldAgentRequest held, uint64_t id,
                                    OneShot<AgentReply>::Receiver receiver) {
    try {
        dispatch.events->emit("qv://agent-request",
                              shell::EventPayload{{"id", id}, {"op", std::move(held.op)}, {"args", std::move(held.args)}});
    } catch (...) {
        {
            std::lock_guard lock(dispatch.pending->mutex);
            dispatch.pending->waiting.erase(id);
        }
        answer_error(*held.request, 500, "webview unavailable");
        return std::nullopt;
    }
    return Waiting{std::move(held.request), std::move(receiver), id};
}

// Takes a place among the waiting for the oldest held request, if there is
// a place and the bridge is still on. Under the lock.
std::optional<std::pair<HeldAgentRequest, std::pair<uint64_t, OneShot<AgentReply>::Receiver>>> next_held(
    const Dispatch& dispatch) {
    PendingAgentRequests& pending = *dispatch.pending;
    if (dispatch.stop->load() || pending.held.empty() || pending.waiting.size() >= dispatch.max_waiting)
        return std::nullopt;
    HeldAgentRequest held = std::move(pending.held.front());
    pending.held.pop_front();
    pending.held_bytes -= held.request->body.size();
    uint64_t id = pending.next_id++;
    auto [sender, receiver] = OneShot<AgentReply>::make();
    pending.waiting.insert_or_assign(id, std::move(sender));
    return std::make_pair(std::move(held), std::make_pair(id, std::move(receiver)));
}

// A thread waiting for the page: once its request is answered its place is
// free, and it takes on the oldest held request, until none is left.
void serve(const Dispatch& dispatch, Waiting first) {
    std::optional<Waiting> waiting = std::move(first);
    while (waiting) {
        await_reply(*waiting, *dispatch.pending, dispatch.wait);
        waiting.reset();
        while (!waiting) {
            std::unique_lock lock(dispatch.pending->mutex);
            auto next = next_held(dispatch);
            lock.unlock();
            if (!next) return;
            waiting = hand_to_page(dispatch, std::move(next->first), next->second.first, std::move(next->second.second));
        }
    }
}

struct ServerContext {
    std::shared_ptr<LoopbackServer> server;
    std::string token;
    uint16_t port;
    LoopbackTimings timings;
    BackgroundThreads* reply_waits;  // the AgentApi's, which joins this thread first
    std::size_t max_held;
    Dispatch dispatch;
};

// Checks one request in order; an accepted one becomes an event, and its
// answer is awaited on a thread of its own so other requests go on. Past
// the places for waiting requests it is held until one frees.
void handle_request(ServerContext& context, std::unique_ptr<LoopbackRequest> request) {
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

    // A body longer than the cap was read up to it: cut, it is no JSON, or
    // the cut split a character.
    if (r.body_unreadable || !shell::utf8::is_valid(r.body)) return answer_error(r, 400, "unreadable body");
    // No JSON text holds a raw NUL; the parser would stop reading at one.
    if (r.body.find('\0') != std::string::npos || nesting_too_deep(r.body))
        return answer_error(r, 400, "invalid json");
    Json value = Json::parse(r.body, nullptr, false);
    if (value.is_discarded()) return answer_error(r, 400, "invalid json");

    auto op = value.is_object() ? value.find("op") : Json::iterator{};
    if (!value.is_object() || op == value.end() || !op->is_string()) return answer_error(r, 400, "missing op");
    auto args_it = value.find("args");
    HeldAgentRequest held{std::move(request), op->get<std::string>(),
                          args_it == value.end() ? Json(nullptr) : std::move(*args_it)};

    const Dispatch& dispatch = context.dispatch;
    PendingAgentRequests& pending = *dispatch.pending;
    std::unique_lock lock(pending.mutex);
    // Requests waiting for the page are the ones it has not answered yet; a
    // thread still writing an answer out no longer counts.
    if (!pending.held.empty() || pending.waiting.size() >= dispatch.max_waiting) {
        const std::size_t bytes = held.request->body.size();
        if (pending.held.size() >= context.max_held || pending.held_bytes + bytes > kAgentMaxHeldBytes) {
            lock.unlock();
            return answer_error(*held.request, 503, "busy");
        }
        pending.held.push_back(std::move(held));
        pending.held_bytes += bytes;
        return;
    }
    uint64_t id = pending.next_id++;
    auto [sender, receiver] = OneShot<AgentReply>::make();
    pending.waiting.insert_or_assign(id, std::move(sender));
    lock.unlock();

    auto waiting = hand_to_page(dispatch, std::move(held), id, std::move(receiver));
    if (!waiting) return;
    auto shared = std::make_shared<Waiting>(std::move(*waiting));
    auto job = [dispatch, shared] { serve(dispatch, std::move(*shared)); };
    try {
        context.reply_waits->start(job);
    } catch (const std::system_error&) {
        job();  // no thread to spare: wait here, one request at a time
    }
}

void run_agent_server(ServerContext context) {
    for (;;) {
        if (context.dispatch.stop->load()) break;
        std::unique_ptr<LoopbackRequest> request;
        auto received = context.server->receive(context.timings.poll, request);
        if (received == LoopbackServer::Received::TimedOut) continue;
        if (received == LoopbackServer::Received::Failed) break;
        handle_request(context, std::move(request));
    }
    // A bridge turned off delivers no answer any more: requests taken in
    // after it was turned off, and the ones still held, answer 504 now
    // rather than after their wait.
    std::deque<HeldAgentRequest> held;
    {
        std::lock_guard lock(context.dispatch.pending->mutex);
        if (context.dispatch.stop->load()) context.dispatch.pending->waiting.clear();
        held.swap(context.dispatch.pending->held);
        context.dispatch.pending->held_bytes = 0;
    }
    for (auto& request : held) answer_error(*request.request, 504, "timeout");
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
        Dispatch dispatch{&events, stop, pending, api.timings.agent_wait, api.max_waiting};
        api.server_threads.start([context = ServerContext{std::move(server), *token, port, api.timings,
                                                          &api.reply_waits, api.max_held, dispatch}]() mutable {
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

// The local agent bridge: an opt-in HTTP endpoint on 127.0.0.1, guarded by a
// per-session bearer token, whose requests become "qv://agent-request" events
// for the web client; the page answers each through qv_agent_respond.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "background_threads.h"
#include "dot_folder.h"
#include "loopback.h"
#include "one_shot.h"
#include "shell/invoke.h"

// The page's answer to one agent request.
struct AgentReply {
    bool ok = false;
    shell::Json data;  // null when the page sent none
    std::optional<std::string> error;
};

// An accepted request not handed to the page yet.
struct HeldAgentRequest {
    std::unique_ptr<LoopbackRequest> request;
    std::string op;
    shell::Json args;
};

// Requests waiting for the page, by id, and the accepted ones held until
// one of those places frees, oldest first. Lock order: AgentApi first.
struct PendingAgentRequests {
    std::mutex mutex;
    std::map<uint64_t, OneShot<AgentReply>::Sender> waiting;
    std::deque<HeldAgentRequest> held;
    std::size_t held_bytes = 0;  // of their bodies
    uint64_t next_id = 1;        // the id of the next request handed to the page
};

struct AgentServer {
    std::string token;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<PendingAgentRequests> pending;
    uint16_t port = 0;
    // Only the server thread owns the server: once this expires the thread
    // has ended and the bridge no longer answers.
    std::weak_ptr<LoopbackServer> server;
};

// The largest request body the bridge reads.
inline constexpr std::size_t kAgentBodyCap = 4 * 1024 * 1024;
// Each request waiting for the page holds a thread; past this many, a new
// one is held until one of them is answered.
inline constexpr std::size_t kAgentMaxWaiting = 64;
// What may be held past that: only a request beyond either bound is
// answered 503 {"error":"busy"}, which the agent tools try again.
inline constexpr std::size_t kAgentMaxHeld = 1024;
inline constexpr std::size_t kAgentMaxHeldBytes = 256 * 1024 * 1024;

// Shared state: the running bridge, present while it is on.
struct AgentApi {
    std::mutex mutex;
    std::optional<AgentServer> server;
    LoopbackTimings timings;
    std::size_t max_waiting = kAgentMaxWaiting;
    std::size_t max_held = kAgentMaxHeld;
    // Server threads, also of bridges already turned off, and the threads
    // waiting for the page's answers.
    BackgroundThreads server_threads;
    BackgroundThreads reply_waits;

    ~AgentApi();
};

// What agent.prod.json tells the agent tools, in this field order.
struct LoopbackCredentials {
    std::string channel;
    uint16_t port = 0;
    std::string token;
    std::string url;
};

// The credentials of a bridge on that port ("prod" channel, loopback url).
LoopbackCredentials loopback_credentials(uint16_t port, std::string_view token);
// The exact bytes of the file: two-space indent, no final newline.
std::string loopback_credentials_text(const LoopbackCredentials& credentials);

// Replies {port, token}. The emitter must outlive the bridge.
shell::Outcome qv_agent_enable(AgentApi& api, shell::EventEmitter& events, const AgentScripts& scripts);
// Replies null; never fails.
shell::Outcome qv_agent_disable(AgentApi& api);
// At the end of the program: turns the bridge off, answers every waiting
// request and returns once no thread of the bridge runs any more. The
// credentials file stays, as the setting to turn it on does.
void stop_agent_bridge(AgentApi& api);
// Replies {"running": false} or {"port": port, "running": true}.
shell::Outcome qv_agent_status(AgentApi& api);
// Hands the page's answer to the waiting request; replies null.
shell::Outcome qv_agent_respond(AgentApi& api, uint64_t id, bool ok, std::optional<shell::Json> data,
                                std::optional<std::string> error);

// What the command bridge hands to a command handler: the name, the JSON
// arguments, a resolver that answers the page's promise exactly once, the
// managed state and the event emitter. Free of GTK so command code can be
// tested without a window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/state.h"

namespace shell {

using Json = nlohmann::json;
// Event payloads keep their keys in the order they were built; a plain Json
// converts to it with its keys sorted.
using EventPayload = nlohmann::ordered_json;

// Replies keep the key order they were built with; a plain Json converts to
// it with its keys sorted.
using OrderedJson = nlohmann::ordered_json;

// The result of a command body: a JSON reply or one error text.
struct Outcome {
    bool ok = true;
    Json value;         // the reply when ok
    std::string error;  // the error text otherwise
    // The same reply with a declared record's fields in declaration order;
    // when set, this is what the page receives.
    std::optional<OrderedJson> in_order;

    static Outcome success(Json value = nullptr) { return {true, std::move(value), {}, std::nullopt}; }
    static Outcome success_in_order(OrderedJson value) { return {true, Json(value), {}, std::move(value)}; }
    static Outcome failure(std::string text) { return {false, nullptr, std::move(text), std::nullopt}; }
};

// Answers one invoke. Copies share the answer, so a resolver may be moved to
// another thread and answered there; only the first answer counts.
class Resolver {
public:
    using Answer = std::function<void(bool ok, OrderedJson value)>;

    explicit Resolver(Answer answer) : shared_(std::make_shared<Shared>()) {
        shared_->answer = std::move(answer);
    }

    void resolve(const Json& value) const { answer(true, OrderedJson(value)); }
    void resolve_in_order(OrderedJson value) const { answer(true, std::move(value)); }
    // The page's promise rejects with this plain text (a JSON string).
    void reject(const std::string& message) const { answer(false, OrderedJson(message)); }

    void answer(const Outcome& outcome) const {
        if (!outcome.ok) reject(outcome.error);
        else if (outcome.in_order) resolve_in_order(*outcome.in_order);
        else resolve(outcome.value);
    }

    bool answered() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->done;
    }

private:
    struct Shared {
        std::mutex mutex;
        Answer answer;
        bool done = false;
    };

    void answer(bool ok, OrderedJson value) const {
        Answer fn;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->done) return;
            shared_->done = true;
            fn = std::move(shared_->answer);
        }
        if (fn) fn(ok, std::move(value));
    }

    std::shared_ptr<Shared> shared_;
};

// Sends an event to every webview; safe to call from any thread.
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual void emit(const std::string& event, const EventPayload& payload) = 0;
};

struct Invoke {
    std::string command;
    Json args;
    Resolver resolver;
    StateStore& state;
    EventEmitter& events;
};

// A command handler returns false when it does not know the name; the bridge
// then rejects the call with "Command <name> not found".
using CommandHandler = bool (*)(Invoke& invoke);

}  // namespace shell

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

#include "shell/json_reader.h"
#include "shell/json_writer.h"
#include "shell/state.h"
#include "shell/work_lanes.h"

namespace shell {

using Json = nlohmann::json;
// Event payloads keep their keys in the order they were built; a plain Json
// converts to it with its keys sorted.
using EventPayload = nlohmann::ordered_json;

// Replies keep the key order they were built with; a plain Json converts to
// it with its keys sorted.
using OrderedJson = nlohmann::ordered_json;

// Room the bridge's reply envelope needs around a reply's JSON text.
inline constexpr std::size_t kReplyEnvelopeRoom = 24;

// The result of a command body: a JSON reply or one error text.
struct Outcome {
    bool ok = true;
    Json value;         // the reply when ok
    std::string error;  // the error text otherwise
    // The same reply with a declared record's fields in declaration order;
    // when set, this is what the page receives.
    std::optional<OrderedJson> in_order;
    // The reply already written as JSON text (a large file's content); when
    // set, this is what the page receives and `value` stays null.
    std::optional<std::string> json_text;

    static Outcome success(Json value = nullptr) { return {true, std::move(value), {}, std::nullopt, std::nullopt}; }
    static Outcome success_in_order(OrderedJson value) {
        return {true, Json(value), {}, std::move(value), std::nullopt};
    }
    // A command whose JSON text may be the size of a file reserves
    // kReplyEnvelopeRoom characters beyond it: the bridge then wraps the reply
    // in its own buffer instead of copying it.
    static Outcome success_json_text(std::string text) {
        return {true, nullptr, {}, std::nullopt, std::move(text)};
    }
    static Outcome failure(std::string text) { return {false, nullptr, std::move(text), std::nullopt, std::nullopt}; }
};

// Answers one invoke. Copies share the answer, so a resolver may be moved to
// another thread and answered there; only the first answer counts.
//
// A resolver made with_text() is handed every answer as JSON text (the
// bridge sends that on as it is); one made from an Answer gets JSON values.
class Resolver {
public:
    using Answer = std::function<void(bool ok, OrderedJson value)>;
    using TextAnswer = std::function<void(bool ok, std::string json)>;

    explicit Resolver(Answer answer) : shared_(std::make_shared<Shared>()) { shared_->answer = std::move(answer); }

    static Resolver with_text(TextAnswer answer) {
        Resolver resolver(Answer{});
        resolver.shared_->text_answer = std::move(answer);
        return resolver;
    }

    void resolve(const Json& value) const {
        deliver(true, [&] { return json_text(value); }, [&] { return OrderedJson(value); });
    }
    void resolve_in_order(OrderedJson value) const {
        deliver(true, [&] { return json_text(value); }, [&] { return std::move(value); });
    }
    // Success with a reply already written as JSON text.
    void resolve_json_text(std::string text) const {
        deliver(true, [&] { return std::move(text); }, [&] {
            Json value;
            read_json(text, value);
            return OrderedJson(value);
        });
    }
    // The page's promise rejects with this plain text (a JSON string).
    void reject(const std::string& message) const {
        deliver(false, [&] {
            std::string text;
            append_json_string(text, message);
            return text;
        }, [&] { return OrderedJson(message); });
    }

    void answer(const Outcome& outcome) const { answer(Outcome(outcome)); }
    void answer(Outcome&& outcome) const {
        if (!outcome.ok) reject(outcome.error);
        else if (outcome.json_text) resolve_json_text(std::move(*outcome.json_text));
        else if (outcome.in_order) resolve_in_order(std::move(*outcome.in_order));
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
        TextAnswer text_answer;
        bool done = false;
    };

    // Only the form the receiver takes is built.
    template <class MakeText, class MakeValue>
    void deliver(bool ok, MakeText&& make_text, MakeValue&& make_value) const {
        Answer answer;
        TextAnswer text_answer;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->done) return;
            shared_->done = true;
            answer = std::move(shared_->answer);
            text_answer = std::move(shared_->text_answer);
        }
        if (text_answer) text_answer(ok, make_text());
        else if (answer) answer(ok, make_value());
    }

    std::shared_ptr<Shared> shared_;
};

// How an argument that cannot be decoded is reported, by the argument
// readers and by the bridge for a value it could not read at all.
inline std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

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
    // Where long work goes off the event-loop thread; without lanes (tests
    // that call a handler directly) it runs at once.
    WorkLanes* lanes = nullptr;
};

// A command handler returns false when it does not know the name; the bridge
// then rejects the call with "Command <name> not found".
using CommandHandler = bool (*)(Invoke& invoke);

}  // namespace shell

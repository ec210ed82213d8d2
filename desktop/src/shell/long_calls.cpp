/*
 * Collects the parts of long calls by name until each call is whole, refused, expired or dropped.
 * take() makes all its checks before it changes anything, then stores the part and, with the last
 * one, hands the parts and the call's place to the caller. The other endings go through drop(),
 * which gives the place back to the arrival order. held_bytes_ must equal the sum of the open
 * calls' bytes, so it changes along with calls_.
 */
#include "shell/long_calls.h"

namespace shell {

void LongCalls::drop(Calls::iterator call) {
    held_bytes_ -= call->second.bytes;
    // The place is read before erase destroys the entry. By the time order_ is told, calls_ and
    // held_bytes_ already agree.
    const std::uint64_t place = call->second.place;
    calls_.erase(call);
    order_.ready(place, {});  // gives the place up
}

LongCalls::Taken LongCalls::refuse(const std::string& call, std::string why) {
    if (auto found = calls_.find(call); found != calls_.end()) drop(found);
    Taken taken;
    taken.refusal = std::move(why);
    return taken;
}

LongCalls::Taken LongCalls::take(const std::string& call, std::size_t part, std::size_t parts, std::string_view bytes,
                                 Clock::time_point now) {
    auto found = calls_.find(call);
    if (parts == 0 || part >= parts || bytes.empty()) return refuse(call, "the call's parts are out of order");
    if (part == 0 && found != calls_.end()) return refuse(call, "the call's parts are out of order");
    // With 3 parts announced and 2 stored, only part 2 of 3 is accepted next; a repeat or a
    // changed total ends the call.
    if (part > 0 && (found == calls_.end() || found->second.parts != parts || found->second.arrived.size() != part))
        return refuse(call, "the call's parts are out of order");
    if (bytes.size() > limits_.part_bytes) return refuse(call, "a part of the call is too long");
    const std::size_t so_far = found == calls_.end() ? 0 : found->second.bytes;
    if (so_far + bytes.size() > limits_.call_bytes) return refuse(call, "the call is too long");
    // What the open calls hold together stays within one call's worth.
    if (held_bytes_ + bytes.size() > limits_.call_bytes) return refuse(call, "too many calls are open");

    if (found == calls_.end()) {
        Call fresh;
        // A place is taken only after the checks, so a refused first part leaves none behind.
        fresh.place = order_.arrive();
        fresh.parts = parts;
        fresh.deadline = now + limits_.wait;
        found = calls_.emplace(call, std::move(fresh)).first;
    }
    Call& open = found->second;
    open.arrived.emplace_back(bytes);
    open.bytes += bytes.size();
    held_bytes_ += bytes.size();

    Taken taken;
    if (open.arrived.size() < open.parts) {
        taken.kind = Taken::Kind::Joined;
        return taken;
    }
    taken.kind = Taken::Kind::Whole;
    taken.place = open.place;
    taken.parts = std::move(open.arrived);
    // This does not use drop(), which would give up the place now passed to the caller.
    held_bytes_ -= open.bytes;
    calls_.erase(found);
    return taken;
}

void LongCalls::expire(Clock::time_point now) {
    for (auto call = calls_.begin(); call != calls_.end();) {
        // Erasing a map entry invalidates its own iterator, so the next one is taken first.
        auto next = std::next(call);
        if (call->second.deadline <= now) drop(call);
        call = next;
    }
}

std::optional<LongCalls::Clock::time_point> LongCalls::next_deadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& [name, call] : calls_)
        if (!next || call.deadline < *next) next = call.deadline;
    return next;
}

void LongCalls::drop_all() {
    while (!calls_.empty()) drop(calls_.begin());
}

}  // namespace shell

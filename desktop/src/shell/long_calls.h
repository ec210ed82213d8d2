// Long calls arrive in parts, one message each, and are joined here in the
// order sent. A call takes its place in the arrival order with its first
// part and must be whole within the wait counted from then: later parts do
// not put it off. A part that is refused drops its whole call at once and
// gives the call's place up, so nothing sent after it waits on it. Memory
// grows with the bytes that have arrived, never with what a call says it
// will send, and all open calls together hold at most one call's worth: the
// page's bridge sends a long call's parts back to back, so it never has two
// open at once. One thread (the event loop's) uses it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/arrival_order.h"

namespace shell {

// The page cuts parts at 4,194,304 UTF-16 units, each at most 3 bytes of
// UTF-8.
inline constexpr std::size_t kMaxPartBytes = 3 * 4'194'304;
// The largest real argument: a 100 MiB file in base64 (133.3 MiB) with the
// call around it.
inline constexpr std::size_t kMaxCallBytes = 134 * 1024 * 1024;
// How long a call may take from its first part to its last.
inline constexpr std::chrono::milliseconds kLongCallWait{30'000};

struct LongCallLimits {
    std::size_t part_bytes = kMaxPartBytes;
    std::size_t call_bytes = kMaxCallBytes;
    std::chrono::milliseconds wait = kLongCallWait;
};

class LongCalls {
public:
    using Clock = std::chrono::steady_clock;
    using Limits = LongCallLimits;

    struct Taken {
        enum class Kind { Refused, Joined, Whole } kind = Kind::Refused;
        std::string refusal;             // Refused: why, for the page
        std::uint64_t place = 0;         // Whole: the call's place in the arrival order
        std::vector<std::string> parts;  // Whole: the call's text, part by part
    };

    explicit LongCalls(ArrivalOrder& order, Limits limits = {}) : order_(order), limits_(limits) {}
    LongCalls(const LongCalls&) = delete;
    LongCalls& operator=(const LongCalls&) = delete;

    // Part `part` of `parts` of the call named `call`; `bytes` is copied only
    // when the part is taken.
    Taken take(const std::string& call, std::size_t part, std::size_t parts, std::string_view bytes,
               Clock::time_point now);
    // Refuses a part of `call` without looking at it, dropping the call.
    Taken refuse_part(const std::string& call, std::string why) { return refuse(call, std::move(why)); }
    // Drops the calls whose wait is over.
    void expire(Clock::time_point now);
    // When the next open call's wait is over.
    std::optional<Clock::time_point> next_deadline() const;
    // A new page: no call of the old one will ever be finished.
    void drop_all();

    std::size_t open() const { return calls_.size(); }
    std::size_t held_bytes() const { return held_bytes_; }

private:
    struct Call {
        std::uint64_t place = 0;
        std::size_t parts = 0;
        std::vector<std::string> arrived;
        std::size_t bytes = 0;
        Clock::time_point deadline;
    };
    using Calls = std::map<std::string, Call>;

    void drop(Calls::iterator call);
    Taken refuse(const std::string& call, std::string why);

    ArrivalOrder& order_;
    Limits limits_;
    Calls calls_;
    std::size_t held_bytes_ = 0;
};

}  // namespace shell

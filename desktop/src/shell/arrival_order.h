// Calls are routed in the order they arrived even when some take longer to
// read than others: a call that arrives takes a place in line, and its route
// runs once it is read and every call before it has been routed. One thread
// (the event loop's) uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace shell {

class ArrivalOrder {
public:
    using Route = std::function<void()>;

    // The next place in line.
    std::uint64_t arrive() { return next_place_++; }
    // The call at `place` is read: its route runs now if its turn has come,
    // else when the calls before it are ready. An empty route gives the place
    // up (a call that was refused).
    void ready(std::uint64_t place, Route route);
    // Calls that have a place and have not been routed yet.
    std::size_t waiting() const { return next_place_ - next_to_route_; }

private:
    std::uint64_t next_place_ = 0;
    std::uint64_t next_to_route_ = 0;
    std::map<std::uint64_t, Route> read_early_;  // ready, waiting for an earlier place
};

}  // namespace shell

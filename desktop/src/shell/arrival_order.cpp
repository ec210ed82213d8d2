#include "shell/arrival_order.h"

namespace shell {

void ArrivalOrder::ready(std::uint64_t place, Route route) {
    if (place != next_to_route_) {
        read_early_.emplace(place, std::move(route));
        return;
    }
    for (;;) {
        ++next_to_route_;
        // A route may take a place itself (a command that invokes another):
        // that place comes after every one taken so far.
        if (route) route();
        auto next = read_early_.find(next_to_route_);
        if (next == read_early_.end()) return;
        route = std::move(next->second);
        read_early_.erase(next);
    }
}

}  // namespace shell

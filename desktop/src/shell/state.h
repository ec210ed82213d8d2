// Managed state: one shared instance per type, registered once at start-up and
// kept until the process ends. Commands and callbacks look it up by type.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "shell/fatal.h"

namespace shell {

class StateStore {
public:
    StateStore() = default;
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // Registering the same type twice is a programming error: the program stops.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = items_.emplace(std::type_index(typeid(T)), std::move(value));
        if (!inserted)
            fatal(std::string("state for type ") + typeid(T).name() + " is already managed");
    }

    // The one instance of T; asking for an unregistered type is a programming error.
    template <class T>
    T& get() const {
        T* found = try_get<T>();
        if (!found) fatal(std::string("state for type ") + typeid(T).name() + " is not managed");
        return *found;
    }

    template <class T>
    T* try_get() const {
        std::lock_guard lock(mutex_);
        auto it = items_.find(std::type_index(typeid(T)));
        return it == items_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace shell

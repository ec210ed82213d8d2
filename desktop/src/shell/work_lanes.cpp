#include "shell/work_lanes.h"

namespace shell {

ThreadLanes::~ThreadLanes() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queued_.clear();
        ready_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void ThreadLanes::run(const std::string& lane, Work work) {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    auto [entry, fresh] = queued_.try_emplace(lane);
    entry->second.push_back(std::move(work));
    // A lane that already has work is either ready or running; it picks the
    // new piece up in turn.
    if (!fresh) return;
    ready_.push_back(lane);
    // An idle thread that has been woken but has not yet taken its lane
    // still counts as idle: compare the lanes waiting with the threads free.
    if (ready_.size() > idle_ && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { worker(); });
        return;
    }
    lock.unlock();
    wake_.notify_one();
}

void ThreadLanes::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
        --idle_;
        if (stopping_) return;
        const std::string lane = std::move(ready_.front());
        ready_.pop_front();
        Work work = std::move(queued_[lane].front());
        lock.unlock();
        // Work answers its own failures; a stray exception must not end the
        // thread that serves every lane.
        try {
            work();
        } catch (...) {
        }
        work = nullptr;  // whatever it holds goes before the lane moves on
        lock.lock();
        if (stopping_) return;
        auto entry = queued_.find(lane);
        entry->second.pop_front();
        if (entry->second.empty()) {
            queued_.erase(entry);
        } else {
            ready_.push_back(lane);
            wake_.notify_one();
        }
    }
}

}  // namespace shell

// Threads that outlive the command that started them but not their owner:
// finished ones are joined as new ones start, and the owner joins the rest
// once it has told them to end, so none runs on into freed state.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class BackgroundThreads {
public:
    BackgroundThreads() = default;
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;
    ~BackgroundThreads() { join_all(); }

    // Runs `job` on a new thread; throws std::system_error, as std::thread
    // does, when no thread can be had.
    template <class Job>
    void start(Job job) {
        join_finished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([job = std::move(job), done]() mutable {
            job();
            done->store(true);
        });
        std::lock_guard lock(mutex_);
        entries_.push_back({std::move(thread), std::move(done)});
    }

    // Waits for every thread started so far.
    void join_all() {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(entries_);
        }
        for (auto& entry : all) entry.thread.join();
    }

    std::size_t running() {
        join_finished();
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void join_finished() {
        std::list<Entry> finished;
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end();) {
                auto next = std::next(it);
                if (it->done->load()) finished.splice(finished.end(), entries_, it);
                it = next;
            }
        }
        for (auto& entry : finished) entry.thread.join();
    }

    std::mutex mutex_;
    std::list<Entry> entries_;
};

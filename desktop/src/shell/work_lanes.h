// Work taken off the event-loop thread. Each piece of work names a lane:
// work on one lane runs one piece at a time in the order it was handed in,
// while different lanes run side by side on a small pool of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell {

class WorkLanes {
public:
    using Work = std::function<void()>;

    virtual ~WorkLanes() = default;
    virtual void run(const std::string& lane, Work work) = 0;
};

class ThreadLanes final : public WorkLanes {
public:
    explicit ThreadLanes(std::size_t max_threads = 8) : max_threads_(max_threads) {}
    ThreadLanes(const ThreadLanes&) = delete;
    ThreadLanes& operator=(const ThreadLanes&) = delete;
    // Lets the work that has started finish, drops the rest, joins the threads.
    ~ThreadLanes() override;

    void run(const std::string& lane, Work work) override;

private:
    void worker();

    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, std::deque<Work>> queued_;  // lanes with work waiting
    std::deque<std::string> ready_;                    // lanes with work and none running
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace shell

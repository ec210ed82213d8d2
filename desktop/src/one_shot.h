// A one-shot channel: one value from one sender to one receiver. Dropping
// the sender without sending wakes the receiver, so a waiter learns at once
// that no answer will come (a disabled bridge, a listener that vanished).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

template <class T>
class OneShot {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<T> value;
        bool sender_gone = false;
        bool receiver_gone = false;
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                close();
                shared_ = std::move(other.shared_);
            }
            return *this;
        }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { close(); }

        // Returns false when the receiver is gone; the value is then dropped.
        bool send(T value) {
            if (!shared_) return false;
            bool delivered;
            {
                std::lock_guard lock(shared_->mutex);
                delivered = !shared_->receiver_gone;
                if (delivered) shared_->value = std::move(value);
                shared_->sender_gone = true;
            }
            shared_->changed.notify_all();
            shared_.reset();
            return delivered;
        }

    private:
        void close() {
            if (!shared_) return;
            {
                std::lock_guard lock(shared_->mutex);
                shared_->sender_gone = true;
            }
            shared_->changed.notify_all();
            shared_.reset();
        }
        std::shared_ptr<Shared> shared_;
    };

    enum class Wait { Value, SenderGone, TimedOut };

    class Receiver {
    public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                close();
                shared_ = std::move(other.shared_);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { close(); }

        // Waits until a value arrives, the sender is dropped or the deadline
        // passes; a value is moved into `out`.
        Wait wait_until(std::chrono::steady_clock::time_point deadline, T& out) {
            if (!shared_) return Wait::SenderGone;
            std::unique_lock lock(shared_->mutex);
            shared_->changed.wait_until(lock, deadline, [&] { return shared_->sender_gone; });
            if (shared_->value) {
                out = std::move(*shared_->value);
                shared_->value.reset();
                return Wait::Value;
            }
            return shared_->sender_gone ? Wait::SenderGone : Wait::TimedOut;
        }

    private:
        void close() {
            if (!shared_) return;
            {
                std::lock_guard lock(shared_->mutex);
                shared_->receiver_gone = true;
                shared_->value.reset();
            }
            shared_.reset();
        }
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> make() {
        auto shared = std::make_shared<Shared>();
        return {Sender(shared), Receiver(shared)};
    }
};

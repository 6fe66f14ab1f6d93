#pragma once
// The messages an install run sends to the window, and the channel that carries
// them. Sends never block and arrive in the order sent; the window takes them in
// on its own timer.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How far a running download has come. Reports of one download arrive in order;
// the one with `ended` set is its last, whatever the outcome.
struct DownloadProgress {
    std::uint64_t received = 0;  // body bytes so far
    std::uint64_t total = 0;     // the announced size; 0 when the server gave none
    bool ended = false;

    bool operator==(const DownloadProgress&) const = default;
};

struct RunEvent {
    // Progress is for the spinner row alone: the log and the summary never record it.
    enum class Kind : std::uint8_t { Step = 0, Ok = 1, Warn = 2, Fail = 3, Detail = 4, Finished = 5, Progress = 6 };

    Kind kind = Kind::Step;
    std::string text;                       // Step, Ok, Warn, Fail and Detail
    std::vector<std::string> manual_steps;  // Finished only
    DownloadProgress progress;              // Progress only

    static RunEvent step(std::string text) { return {Kind::Step, std::move(text), {}, {}}; }
    static RunEvent ok(std::string text) { return {Kind::Ok, std::move(text), {}, {}}; }
    static RunEvent warn(std::string text) { return {Kind::Warn, std::move(text), {}, {}}; }
    static RunEvent fail(std::string text) { return {Kind::Fail, std::move(text), {}, {}}; }
    static RunEvent detail(std::string text) { return {Kind::Detail, std::move(text), {}, {}}; }
    static RunEvent finished(std::vector<std::string> steps) { return {Kind::Finished, {}, std::move(steps), {}}; }
    static RunEvent download(DownloadProgress progress) { return {Kind::Progress, {}, {}, progress}; }

    bool operator==(const RunEvent&) const = default;
};

namespace run_channel_detail {
struct Queue {
    std::mutex mutex;
    std::deque<RunEvent> waiting;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace run_channel_detail

// The worker's end. Move-only; dropping it closes the channel.
class EventSender {
public:
    explicit EventSender(std::shared_ptr<run_channel_detail::Queue> queue) : queue_(std::move(queue)) {}
    EventSender(EventSender&&) noexcept = default;
    EventSender& operator=(EventSender&& other) noexcept {
        close();
        queue_ = std::move(other.queue_);
        return *this;
    }
    EventSender(const EventSender&) = delete;
    EventSender& operator=(const EventSender&) = delete;
    ~EventSender() { close(); }

    // False when the window's end is gone; callers ignore it.
    bool send(RunEvent event) const {
        if (!queue_) return false;
        std::lock_guard lock(queue_->mutex);
        if (queue_->receiver_gone) return false;
        queue_->waiting.push_back(std::move(event));
        return true;
    }

private:
    void close() {
        if (!queue_) return;
        std::lock_guard lock(queue_->mutex);
        queue_->sender_gone = true;
    }

    std::shared_ptr<run_channel_detail::Queue> queue_;
};

// The window's end.
class EventReceiver {
public:
    explicit EventReceiver(std::shared_ptr<run_channel_detail::Queue> queue) : queue_(std::move(queue)) {}
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&& other) noexcept {
        close();
        queue_ = std::move(other.queue_);
        return *this;
    }
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;
    ~EventReceiver() { close(); }

    // The next waiting message, or nothing when the channel is empty (or closed and empty).
    std::optional<RunEvent> try_receive() {
        std::lock_guard lock(queue_->mutex);
        if (queue_->waiting.empty()) return std::nullopt;
        RunEvent event = std::move(queue_->waiting.front());
        queue_->waiting.pop_front();
        return event;
    }

    // The sending end is gone and every message it sent has been taken.
    bool closed_and_empty() {
        std::lock_guard lock(queue_->mutex);
        return queue_->sender_gone && queue_->waiting.empty();
    }

private:
    void close() {
        if (!queue_) return;
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_gone = true;
        queue_->waiting.clear();
    }

    std::shared_ptr<run_channel_detail::Queue> queue_;
};

inline std::pair<EventSender, EventReceiver> make_event_channel() {
    auto queue = std::make_shared<run_channel_detail::Queue>();
    return {EventSender(queue), EventReceiver(queue)};
}

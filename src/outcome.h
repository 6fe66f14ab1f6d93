#pragma once
// What every operation hands back: its value, or one complete sentence for the
// user that the caller passes on whole (at most behind a prefix of its own).

#include <string>
#include <utility>
#include <variant>

struct Failure {
    std::string message;
};

template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& message() const { return std::get<1>(state_).message; }

private:
    std::variant<T, Failure> state_;
};

// "done, or an error description"
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Failure failure) : failure_(std::move(failure.message)), failed_(true) {}

    static Status done() { return {}; }
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return failure_; }

private:
    std::string failure_;
    bool failed_ = false;
};

#pragma once
// The one result type of the platform's Linux cores (device I/O, codecs, the GIF
// core, the loader): a value or a short reason. The reason is one line meant for
// a log, never for program logic; the Foundation edge collapses a failure to the
// system's neutral result (no file, no image, no list).

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace plat {

struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    static Result failure(std::string message) { return Result(Error{std::move(message)}); }

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Calling these on a failure is a programming error; there is no value to give.
    T& value() & { return checked(); }
    const T& value() const& { return const_cast<Result*>(this)->checked(); }
    T&& value() && { return std::move(checked()); }
    T& operator*() & { return checked(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &checked(); }
    const T* operator->() const { return &value(); }

    // Empty on success.
    const std::string& error() const noexcept {
        static const std::string none;
        return ok() ? none : std::get<1>(state_).message;
    }

private:
    T& checked() {
        if (!ok()) std::abort();
        return std::get<0>(state_);
    }
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.message)), failed_(true) {}

    static Result success() { return Result(); }
    static Result failure(std::string message) { return Result(Error{std::move(message)}); }

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const std::string& error() const noexcept { return error_; }

private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace plat

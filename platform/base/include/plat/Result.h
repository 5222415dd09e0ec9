#pragma once
// The one result type of the platform's Linux cores and the simulator's tools
// (device I/O, codecs, the GIF core, the loader, morvane-sim): a value or a short
// reason. The reason is one line meant for a log or the user, never for program
// logic; the Foundation edge collapses a failure to the system's neutral result
// (no file, no image, no list).
//
// A failure travels up with MV_TRY, as SerenityOS's TRY does:
//
//     plat::Result<Frame> next() {
//         auto bytes = MV_TRY(readFile(path));           // the value, or return its failure
//         MV_TRY_CONTEXT(check(bytes), "cannot read " + path);  // "cannot read P: why"
//         ...
//     }
//
// Any failed Result converts to any other (its Error is the same), so the
// returning function's type needs no spelling out.

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace plat {

struct Error {
    std::string message;

    // "context: message", the form every tool's line takes.
    Error within(const std::string& context) && {
        message = context + ": " + message;
        return std::move(*this);
    }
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

    // What MV_TRY takes apart; calling either on the wrong side is a programming error.
    T release() && { return std::move(checked()); }
    Error releaseError() && {
        if (ok()) std::abort();
        return std::move(std::get<1>(state_));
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

    void release() && {}
    Error releaseError() && {
        if (!failed_) std::abort();
        return Error{std::move(error_)};
    }

private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace plat

// The value of a Result, or its failure returned from the enclosing function
// (whose Result may hold another type). A statement expression, as GCC and
// Clang both take.
#define MV_TRY(expression)                                                         \
    ({                                                                             \
        auto&& mv_try_result_ = (expression);                                      \
        if (!mv_try_result_.ok()) return std::move(mv_try_result_).releaseError(); \
        std::move(mv_try_result_).release();                                       \
    })

// The same, the failure's reason put behind `context` ("context: reason");
// `context` is evaluated only on failure.
#define MV_TRY_CONTEXT(expression, context)                                                        \
    ({                                                                                             \
        auto&& mv_try_result_ = (expression);                                                      \
        if (!mv_try_result_.ok()) return std::move(mv_try_result_).releaseError().within(context); \
        std::move(mv_try_result_).release();                                                       \
    })

// A value, or the reason there is none: the one shape every Qt-free layer returns when an
// operation may be refused. The reason is a one-line text by default; a caller that must tell
// kinds of failure apart (an exit status, say) names its own error type.
//
//   platform::Result<uint32_t> ParseIndex(std::string_view text);
//   if (const auto index = ParseIndex(text); !index)
//       return platform::Fail(index.Reason());
//
// Free of Qt and of the system.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

// The failure side of a Result, as it is built: platform::Fail("why").
template <class E> struct Failure
{
    E error;
};

template <class E> Failure<std::decay_t<E>> Fail(E &&error)
{
    return {std::forward<E>(error)};
}
inline Failure<std::string> Fail(const char *reason)
{
    return {std::string(reason)};
}

template <class T, class E = std::string> class [[nodiscard]] Result
{
public:
    Result(T value) : fState(std::in_place_index<0>, std::move(value)) {}
    template <class F> Result(Failure<F> failure)
        : fState(std::in_place_index<1>, E(std::move(failure.error)))
    {
    }

    bool Ok() const { return fState.index() == 0; }
    explicit operator bool() const { return Ok(); }

    // The value; only when Ok().
    const T &Value() const & { return std::get<0>(fState); }
    T &Value() & { return std::get<0>(fState); }
    T &&Value() && { return std::get<0>(std::move(fState)); }
    const T &operator*() const & { return Value(); }
    T &operator*() & { return Value(); }
    const T *operator->() const { return &Value(); }
    T *operator->() { return &Value(); }

    // The reason; only when !Ok().
    const E &Error() const { return std::get<1>(fState); }
    // The reason as a text, for the default error type.
    const E &Reason() const { return Error(); }

private:
    std::variant<T, E> fState;
};

// An operation that gives nothing back but may be refused.
template <class E> class [[nodiscard]] Result<void, E>
{
public:
    Result() = default;
    template <class F> Result(Failure<F> failure) : fError(E(std::move(failure.error))), fFailed(true)
    {
    }

    bool Ok() const { return !fFailed; }
    explicit operator bool() const { return Ok(); }

    const E &Error() const { return fError; }
    const E &Reason() const { return fError; }

private:
    E fError{};
    bool fFailed = false;
};

// Success of a Result<void>: `return platform::Done();`.
inline Result<void> Done()
{
    return {};
}

} // namespace platform

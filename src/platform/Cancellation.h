#pragma once

#include <exception>
#include <stop_token>

// Thrown by blocking work that stops because its task was cancelled; callers that cancelled
// expect it and show nothing.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

inline void throwIfCancelled(const std::stop_token& cancel)
{
    if (cancel.stop_requested()) throw CancellationError();
}

#pragma once
// The one way a phase ends the run early: a stop carries the message line that
// the entry point writes to standard error once every output has been flushed.
#include <exception>
#include <string>

namespace veska {

/// A fatal condition that ends the run with one message line and exit status 1.
class RunStop : public std::exception {
public:
    explicit RunStop(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

/// Ends the run with the given message line (written without prefix to standard error).
[[noreturn]] void stop(std::string message);

}  // namespace veska

#pragma once

#include <stdexcept>
#include <string>

namespace fd {

/// The one error type of the program: the link, a conversion or start-up failed.
/// what() is the text shown to the operator in the standard error box.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An error of the link, "TEXT (Error: N)", and its system error code N, for a caller that
/// tells one cause from another (a busy port from a missing one).
class LinkError : public Error {
public:
    LinkError(const std::string& step, int code)
        : Error(step + " (Error: " + std::to_string(code) + ")"), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

/// "TEXT (Error: N)", the form every link error takes.
inline LinkError linkError(const std::string& step, int code) {
    return LinkError(step, code);
}

} // namespace fd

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

/// "TEXT (Error: N)", the form every link error takes.
inline Error linkError(const std::string& step, int code) {
    return Error(step + " (Error: " + std::to_string(code) + ")");
}

} // namespace fd

#pragma once

#include <string>
#include <string_view>

namespace appsetup {

/// Where secrets come from: the terminal (no echo, each asked twice) or, with --stdin,
/// lines of standard input (each read once, in the order asked).
class SecretInput {
public:
    explicit SecretInput(bool fromStdin) : fromStdin_(fromStdin) {}

    /// Asks for the secret called name. Throws Refused when the input ends, the two
    /// entries differ or the secret is empty, and when the terminal is needed and standard
    /// input is none.
    std::string ask(std::string_view name);

private:
    bool fromStdin_;
};

/// A refusal or failure: its text is the one-line reason printed on standard error.
struct Refused {
    std::string reason;
};

} // namespace appsetup

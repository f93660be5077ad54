#pragma once

#include "cli/refused.h"
#include "core/secret.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fd::cli {

/// Where secrets come from: the terminal (no echo, each asked twice, or once when it is
/// only checked) or, with --stdin, lines of standard input (each read once, in the order
/// asked).
class SecretInput {
public:
    enum class Entry { Twice, Once };
    explicit SecretInput(bool fromStdin, Entry entry = Entry::Twice)
        : fromStdin_(fromStdin), entry_(entry) {}

    /// Asks for the secret called name. Throws Refused when the input ends, the two
    /// entries differ or the secret is empty, when a secret asked twice (one to keep) is
    /// longer than fd::kLongestSecret bytes, and when the terminal is needed and standard
    /// input is none.
    fd::Secret ask(std::string_view name);

private:
    bool fromStdin_;
    Entry entry_;
};

/// For its lifetime, what the program writes to std::cout and std::cerr (UTF-8, like every
/// text it prints: paths, names) shows on a Windows console as the text it is: it goes
/// there as UTF-16 (WriteConsoleW), not as bytes of the console's code page. Pipes and
/// files still get the UTF-8 bytes. Elsewhere terminals are UTF-8 and this does nothing.
class Utf8Console {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

private:
    struct Redirect;
    std::unique_ptr<Redirect> out_;
    std::unique_ptr<Redirect> err_;
};

} // namespace fd::cli

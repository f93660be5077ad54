#include "cli/secret_input.h"

#include "cli/console.h"

#include <iostream>
#include <optional>

namespace fd::cli {

namespace console {

bool readLine(std::string& line) {
    if (!std::getline(std::cin, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

} // namespace console

namespace {

/// What one read leaves: the line as a secret, or nothing when the input ended. The line's
/// buffer is wiped either way; it is big enough for any typed secret, so reading into it
/// leaves no moved copy behind.
template <class Read> std::optional<fd::Secret> readSecret(Read read) {
    std::string line;
    line.reserve(1024);
    const bool got = read(line);
    fd::Secret secret = fd::Secret::take(line);
    if (!got) {
        return std::nullopt;
    }
    return secret;
}

} // namespace

fd::Secret SecretInput::ask(std::string_view name) {
    const std::string what(name);
    std::optional<fd::Secret> first;
    if (fromStdin_) {
        first = readSecret(console::readLine);
        if (!first) {
            throw Refused{"standard input ended before " + what};
        }
    } else {
        if (!console::stdinIsTerminal()) {
            throw Refused{"standard input is not a terminal: use --stdin to read " + what +
                          " from it"};
        }
        std::optional<fd::Secret> second;
        {
            const console::NoEcho quiet;
            std::cerr << what << ": " << std::flush;
            first = readSecret(console::readTypedLine);
            console::endOfHiddenLine();
            if (first && entry_ == Entry::Twice) {
                std::cerr << what << " (again): " << std::flush;
                second = readSecret(console::readTypedLine);
                console::endOfHiddenLine();
            }
            if (!first || (entry_ == Entry::Twice && !second)) {
                throw Refused{"the terminal closed before " + what + " was entered"};
            }
        }
        if (entry_ == Entry::Twice && !(*first == *second)) {
            throw Refused{"the two entries of " + what + " differ"};
        }
    }
    if (first->empty()) {
        throw Refused{what + " is empty"};
    }
    return std::move(*first);
}

} // namespace fd::cli

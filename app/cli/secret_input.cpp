#include "cli/secret_input.h"

#include "cli/console.h"

#include <iostream>
#include <optional>
#include <string>

namespace fd::cli {

namespace {

/// What one read leaves: the line as a secret, or nothing when the input ended. The line's
/// buffer is wiped on every way out; it has room for the longest line read, so reading
/// into it leaves no moved copy behind.
template <class Read> std::optional<fd::Secret> readSecret(Read read) {
    std::string line;
    line.reserve(console::kLongestLine);
    const fd::WipeOnExit wipe(line);
    if (!read(line)) {
        return std::nullopt;
    }
    return fd::Secret(line);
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
    // A secret to keep: every store must take it.
    if (entry_ == Entry::Twice && fd::secretTooLong(first->size())) {
        throw Refused{what + " is longer than " + std::to_string(fd::kLongestSecret) +
                      " bytes (of UTF-8), the most a secret can have: enter a shorter one"};
    }
    return std::move(*first);
}

} // namespace fd::cli

// The terminal underneath SecretInput, one implementation per platform (console.cpp,
// console_win.cpp).
#pragma once

#include "cli/secret_input.h"
#include "core/secret.h"

#include <cstddef>
#include <string>

namespace fd::cli::console {

/// The longest line read for a secret, in bytes: room for the longest line a terminal or a
/// console takes, far more than a secret may have (fd::kLongestSecret).
inline constexpr std::size_t kLongestLine = 16384;

/// Whether standard input is a terminal (a console on Windows).
bool stdinIsTerminal();

/// Turns the terminal's echo off for its lifetime, also when a signal or Ctrl+C ends the
/// program. Throws Refused when it cannot.
class NoEcho {
public:
    NoEcho();
    ~NoEcho();
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;
};

/// What follows an unechoed Enter, so that the next prompt starts on a line of its own.
void endOfHiddenLine();

// Both read into line, which is empty and has room reserved for kLongestLine bytes: it never
// grows, so no earlier buffer of it is left behind.

/// One line typed on the terminal, as UTF-8, without its line break. False when the input
/// ended first. Every buffer it used on the way is wiped. On Windows a line of more than
/// 4096 characters is refused (Refused).
bool readTypedLine(std::string& line);

/// One line of standard input, as bytes, without its line break (LF or CR LF). False when
/// the input ended first. Read from the file itself a byte at a time (on Windows, a console
/// as readTypedLine reads it), not through stdio: no buffer but line's holds it, and what
/// follows the line is left for the next read. A line of more than kLongestLine bytes is
/// refused (Refused).
bool readLine(std::string& line);

/// The line of readLine, a byte at a time from readByte (true and the byte, or false at the
/// input's end); for each platform's readLine.
template <typename ReadByte> bool readLineOf(std::string& line, ReadByte readByte);

} // namespace fd::cli::console

template <typename ReadByte>
bool fd::cli::console::readLineOf(std::string& line, ReadByte readByte) {
    char byte = 0;
    bool any = false;
    bool tooLong = false;
    while (readByte(byte)) {
        any = true;
        if (byte == '\n') {
            break;
        }
        if (line.size() == kLongestLine) {
            tooLong = true;
            break;
        }
        line.push_back(byte);
    }
    fd::wipeBytes(&byte, sizeof byte);
    if (tooLong) {
        throw Refused{"a line of standard input is longer than " + std::to_string(kLongestLine) +
                      " bytes"};
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return any;
}

// The terminal underneath SecretInput, one implementation per platform (console.cpp,
// console_win.cpp).
#pragma once

#include <string>

namespace fd::cli::console {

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

/// One line typed on the terminal, as UTF-8, without its line break. False when the input
/// ended first. Every buffer it used on the way is wiped. On Windows a line of more than
/// 4096 characters is refused (Refused).
bool readTypedLine(std::string& line);

/// One line of standard input, as bytes, without its line break (LF or CR LF). False when
/// the input ended first.
bool readLine(std::string& line);

} // namespace fd::cli::console

// The terminal on POSIX systems: termios for the echo, UTF-8 bytes as they come.
#include "cli/console.h"

#include "cli/secret_input.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace fd::cli {

struct Utf8Console::Redirect {};

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

} // namespace fd::cli

namespace fd::cli::console {

namespace {

// The terminal's settings while echo is off, for the signal handler to put back.
termios savedTerminal;
volatile std::sig_atomic_t echoOff = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreAndRaise(int signal) {
    if (echoOff != 0) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void restore() {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    echoOff = 0;
    for (int signal : kSignals) {
        std::signal(signal, SIG_DFL);
    }
}

} // namespace

bool stdinIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

NoEcho::NoEcho() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        throw Refused{"cannot read the terminal's settings"};
    }
    for (int signal : kSignals) {
        std::signal(signal, restoreAndRaise);
    }
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    echoOff = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        restore();
        throw Refused{"cannot turn the terminal's echo off"};
    }
}

NoEcho::~NoEcho() {
    restore();
}

void endOfHiddenLine() {
    // ECHONL already echoes the line break.
}

bool readLine(std::string& line) {
    return readLineOf(line, [](char& byte) {
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n >= 0) {
                return n == 1;
            }
            if (errno != EINTR) {
                throw Refused{std::string("cannot read standard input: ") + std::strerror(errno)};
            }
        }
    });
}

bool readTypedLine(std::string& line) {
    // The terminal's bytes are the locale's encoding, UTF-8 on every current system.
    return readLine(line);
}

} // namespace fd::cli::console

#include "secret_input.h"

#include "passwords.h"

#include <csignal>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace appsetup {

namespace {

#ifdef _WIN32

bool stdinIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

/// Turns the console's echo off for its lifetime.
class NoEcho {
public:
    NoEcho() : console_(GetStdHandle(STD_INPUT_HANDLE)) {
        if (!GetConsoleMode(console_, &saved_) ||
            !SetConsoleMode(console_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
            throw Refused{"cannot turn the console's echo off"};
        }
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;
    ~NoEcho() { SetConsoleMode(console_, saved_); }

private:
    HANDLE console_;
    DWORD saved_ = 0;
};

/// The console shows no line break for an unechoed Enter.
void endOfHiddenLine() {
    std::cerr << "\n";
}

#else

bool stdinIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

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

/// Turns the terminal's echo off for its lifetime, also when a signal ends the program.
class NoEcho {
public:
    NoEcho() {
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
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;
    ~NoEcho() { restore(); }

private:
    static void restore() {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoOff = 0;
        for (int signal : kSignals) {
            std::signal(signal, SIG_DFL);
        }
    }
};

/// ECHONL already echoes the line break.
void endOfHiddenLine() {}

#endif

bool readLine(std::string& line) {
    if (!std::getline(std::cin, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

} // namespace

std::string SecretInput::ask(std::string_view name) {
    const std::string what(name);
    std::string first;
    if (fromStdin_) {
        if (!readLine(first)) {
            throw Refused{"standard input ended before " + what};
        }
    } else {
        if (!stdinIsTerminal()) {
            throw Refused{"standard input is not a terminal: use --stdin to read " + what +
                          " from it"};
        }
        std::string second;
        {
            NoEcho quiet;
            std::cerr << what << ": " << std::flush;
            const bool gotFirst = readLine(first);
            endOfHiddenLine();
            bool gotSecond = false;
            if (gotFirst) {
                std::cerr << what << " (again): " << std::flush;
                gotSecond = readLine(second);
                endOfHiddenLine();
            }
            if (!gotSecond) {
                fd::wipe(first);
                throw Refused{"the terminal closed before " + what + " was entered"};
            }
        }
        const bool same = first == second;
        fd::wipe(second);
        if (!same) {
            fd::wipe(first);
            throw Refused{"the two entries of " + what + " differ"};
        }
    }
    if (first.empty()) {
        throw Refused{what + " is empty"};
    }
    return first;
}

} // namespace appsetup

#include "appsetup/secret_input.h"

#include <csignal>
#include <iostream>
#include <optional>

#ifdef _WIN32
#include <QByteArray>
#include <QString>
#include <streambuf>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace appsetup {

namespace {

#ifdef _WIN32

bool stdinIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// The console's input mode while echo is off, for the Ctrl+C handler to put back.
HANDLE consoleInput = nullptr;
DWORD savedMode = 0;

BOOL WINAPI restoreOnBreak(DWORD) {
    SetConsoleMode(consoleInput, savedMode);
    return FALSE; // then the default handler ends the program
}

/// Turns the console's echo off for its lifetime, also when Ctrl+C ends the program.
class NoEcho {
public:
    NoEcho() {
        consoleInput = GetStdHandle(STD_INPUT_HANDLE);
        if (!GetConsoleMode(consoleInput, &savedMode)) {
            throw Refused{"cannot read the console's mode"};
        }
        SetConsoleCtrlHandler(restoreOnBreak, TRUE);
        if (!SetConsoleMode(consoleInput, savedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
            SetConsoleCtrlHandler(restoreOnBreak, FALSE);
            throw Refused{"cannot turn the console's echo off"};
        }
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;
    ~NoEcho() {
        SetConsoleMode(consoleInput, savedMode);
        SetConsoleCtrlHandler(restoreOnBreak, FALSE);
    }
};

/// The console shows no line break for an unechoed Enter.
void endOfHiddenLine() {
    std::cerr << "\n";
}

/// One line typed on the console. The console hands over UTF-16, whatever its code page;
/// it becomes UTF-8 through QString, as the login window turns what is typed into bytes,
/// so that a secret set here matches the one typed there.
bool readTypedLine(std::string& line) {
    std::wstring typed;
    wchar_t chunk[256];
    bool ended = false;
    while (!ended) {
        DWORD n = 0;
        if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), chunk, 256, &n, nullptr) || n == 0) {
            SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
            return false;
        }
        typed.append(chunk, n);
        SecureZeroMemory(chunk, sizeof chunk);
        ended = typed.back() == L'\n';
    }
    std::size_t length = typed.size();
    while (length > 0 && (typed[length - 1] == L'\n' || typed[length - 1] == L'\r')) {
        --length;
    }
    QString text = QString::fromWCharArray(typed.data(), static_cast<qsizetype>(length));
    QByteArray utf8 = text.toUtf8();
    line.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    text.fill(QChar(0));
    utf8.fill('\0');
    return true;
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

/// One line of standard input, as bytes (UTF-8 with --stdin).
bool readLine(std::string& line) {
    if (!std::getline(std::cin, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

#ifndef _WIN32
/// The terminal's bytes are the locale's encoding, UTF-8 on every current system.
bool readTypedLine(std::string& line) {
    return readLine(line);
}
#endif

} // namespace

#ifdef _WIN32

namespace {

/// A stream buffer that writes to a console as UTF-16. Holds back the bytes of a UTF-8
/// sequence that is not complete yet, so a character is never split.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}
    ~ConsoleBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_.push_back(traits_type::to_char_type(c));
            if (c == '\n') {
                sync();
            }
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        sync();
        return n;
    }
    int sync() override {
        std::size_t complete = pending_.size();
        // Back to the start of the last sequence; keep it when it is short of its bytes.
        std::size_t start = complete;
        while (start > 0 && (static_cast<unsigned char>(pending_[start - 1]) & 0xC0) == 0x80) {
            --start;
        }
        if (start > 0) {
            const auto lead = static_cast<unsigned char>(pending_[start - 1]);
            const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (complete - (start - 1) < need) {
                complete = start - 1;
            }
        }
        const QString text = QString::fromUtf8(pending_.data(), static_cast<qsizetype>(complete));
        pending_.erase(0, complete);
        DWORD written = 0;
        return text.isEmpty() || WriteConsoleW(console_, text.utf16(),
                                               static_cast<DWORD>(text.size()), &written, nullptr)
                   ? 0
                   : -1;
    }

private:
    HANDLE console_;
    std::string pending_;
};

} // namespace

struct Utf8Console::Redirect {
    Redirect(std::ostream& stream, HANDLE console)
        : stream(stream), buffer(console), saved(stream.rdbuf(&buffer)) {}
    ~Redirect() {
        stream.flush();
        stream.rdbuf(saved);
    }
    std::ostream& stream;
    ConsoleBuffer buffer;
    std::streambuf* saved;
};

namespace {

/// The handle when it is a console; nothing when it is a pipe or a file.
HANDLE consoleOf(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

} // namespace

Utf8Console::Utf8Console() {
    if (HANDLE out = consoleOf(STD_OUTPUT_HANDLE)) {
        out_ = std::make_unique<Redirect>(std::cout, out);
    }
    if (HANDLE err = consoleOf(STD_ERROR_HANDLE)) {
        err_ = std::make_unique<Redirect>(std::cerr, err);
    }
}

#else

struct Utf8Console::Redirect {};

Utf8Console::Utf8Console() = default;

#endif

Utf8Console::~Utf8Console() = default;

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
        first = readSecret(readLine);
        if (!first) {
            throw Refused{"standard input ended before " + what};
        }
    } else {
        if (!stdinIsTerminal()) {
            throw Refused{"standard input is not a terminal: use --stdin to read " + what +
                          " from it"};
        }
        std::optional<fd::Secret> second;
        {
            NoEcho quiet;
            std::cerr << what << ": " << std::flush;
            first = readSecret(readTypedLine);
            endOfHiddenLine();
            if (first && entry_ == Entry::Twice) {
                std::cerr << what << " (again): " << std::flush;
                second = readSecret(readTypedLine);
                endOfHiddenLine();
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

} // namespace appsetup

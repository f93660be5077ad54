// The console on Windows: its input mode for the echo, UTF-16 both ways.
#include "cli/console.h"
#include "cli/secret_input.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <iostream>
#include <streambuf>
#include <windows.h>

namespace fd::cli {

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

/// The handle when it is a console; nothing when it is a pipe or a file.
HANDLE consoleOf(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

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

Utf8Console::Utf8Console() {
    if (HANDLE out = consoleOf(STD_OUTPUT_HANDLE)) {
        out_ = std::make_unique<Redirect>(std::cout, out);
    }
    if (HANDLE err = consoleOf(STD_ERROR_HANDLE)) {
        err_ = std::make_unique<Redirect>(std::cerr, err);
    }
}

Utf8Console::~Utf8Console() = default;

} // namespace fd::cli

namespace fd::cli::console {

namespace {

// The console's input mode while echo is off, for the Ctrl+C handler to put back.
HANDLE consoleInput = nullptr;
DWORD savedMode = 0;

BOOL WINAPI restoreOnBreak(DWORD) {
    SetConsoleMode(consoleInput, savedMode);
    return FALSE; // then the default handler ends the program
}

} // namespace

bool stdinIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

NoEcho::NoEcho() {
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

NoEcho::~NoEcho() {
    SetConsoleMode(consoleInput, savedMode);
    SetConsoleCtrlHandler(restoreOnBreak, FALSE);
}

void endOfHiddenLine() {
    // The console shows no line break for an unechoed Enter.
    std::cerr << "\n";
}

bool readTypedLine(std::string& line) {
    // The console hands over UTF-16, whatever its code page; it becomes UTF-8 through
    // QString, as the login window turns what is typed into bytes, so that a secret set
    // here matches the one typed there. What is typed goes into one buffer of fixed size,
    // wiped on every way out: a growing string would leave its earlier buffers behind.
    constexpr DWORD kLongest = 4096;
    std::array<wchar_t, kLongest> typed;
    std::array<wchar_t, 256> rest; // what comes past kLongest, read only to end the line
    const struct Wipe {
        std::array<wchar_t, kLongest>& typed;
        std::array<wchar_t, 256>& rest;
        ~Wipe() {
            SecureZeroMemory(typed.data(), sizeof typed);
            SecureZeroMemory(rest.data(), sizeof rest);
        }
    } wipe{typed, rest};
    std::size_t length = 0;
    bool tooLong = false;
    for (bool ended = false; !ended;) {
        wchar_t* into = tooLong ? rest.data() : typed.data() + length;
        const DWORD room = tooLong ? static_cast<DWORD>(rest.size()) : kLongest - DWORD(length);
        DWORD n = 0;
        if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), into, room, &n, nullptr) || n == 0) {
            return false;
        }
        ended = into[n - 1] == L'\n';
        if (!tooLong) {
            length += n;
            tooLong = length == kLongest && !ended;
        }
    }
    if (tooLong) {
        throw Refused{"the line typed is longer than " + std::to_string(kLongest) + " characters"};
    }
    while (length > 0 && (typed[length - 1] == L'\n' || typed[length - 1] == L'\r')) {
        --length;
    }
    QString text = QString::fromWCharArray(typed.data(), static_cast<qsizetype>(length));
    QByteArray utf8 = text.toUtf8();
    line.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    text.fill(QChar(0));
    utf8.fill('\0');
    return true;
}

bool readLine(std::string& line) {
    // A console hands over UTF-16 (ReadFile would give the bytes of its code page); a pipe
    // or a file the bytes as they are, UTF-8.
    if (stdinIsTerminal()) {
        return readTypedLine(line);
    }
    return readLineOf(line, [](char& byte) {
        DWORD n = 0;
        if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr)) {
            return n == 1;
        }
        const DWORD error = GetLastError();
        // The writer's end of a pipe closed, or no standard input at all: the input ended.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ||
            error == ERROR_INVALID_HANDLE) {
            return false;
        }
        throw Refused{"cannot read standard input (Windows error " + std::to_string(error) + ")"};
    });
}

} // namespace fd::cli::console

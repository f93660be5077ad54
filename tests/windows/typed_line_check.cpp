// The other half of the typed-line steps of console_test.py: on Wine's console, reads one
// line the way the tools read a typed secret (or, with --stdin, a line of standard input as
// --stdin reads it, from a pipe), then prints how many characters came and how many blocks
// freed meanwhile still held the text (given as the argument), e.g.
// "read 700, freed holding 0".
#include "cli/console.h"
#include "core/secret.h"
#include "support/freed_memory.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const bool fromStdin = argc == 3 && std::strcmp(argv[1], "--stdin") == 0;
    if (argc != 2 && !fromStdin) {
        std::fputs("usage: typed_line_check [--stdin] TEXT-THAT-WILL-BE-TYPED\n", stderr);
        return 2;
    }
    const char* text = argv[argc - 1];
    // The text's beginning, without a copy of it on the heap, which would be found too.
    std::array<char16_t, 60> start{};
    const std::size_t size = std::min(start.size(), std::strlen(text));
    for (std::size_t i = 0; i < size; ++i) {
        start[i] = static_cast<unsigned char>(text[i]);
    }
    std::string line;
    line.reserve(fd::cli::console::kLongestLine);
    fdtest::freed::watch(std::u16string_view(start.data(), size));
    bool got = false;
    if (fromStdin) {
        got = fd::cli::console::readLine(line);
    } else {
        const fd::cli::console::NoEcho quiet;
        std::fputs("Secret: ", stderr);
        std::fflush(stderr);
        got = fd::cli::console::readTypedLine(line);
    }
    const std::size_t read = line.size();
    fd::wipeString(line);
    std::printf("read %zu, freed holding %d\n", got ? read : 0, fdtest::freed::holding());
    return 0;
}

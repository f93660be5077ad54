#include "cli/command_line.h"

#include <iostream>

namespace fd::cli {

std::string programName(const char* argv0, std::string_view fallback) {
    std::string_view name = argv0 != nullptr ? std::string_view(argv0) : std::string_view();
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    if (name.size() > 4) {
        const std::string_view suffix = name.substr(name.size() - 4);
        if (suffix == ".exe" || suffix == ".EXE") {
            name.remove_suffix(4);
        }
    }
    return std::string(name.empty() ? fallback : name);
}

std::string named(std::string_view text, std::string_view name) {
    constexpr std::string_view kToken = "{prog}";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find(kToken, at);
        out.append(text.substr(at, next - at));
        if (next == std::string_view::npos) {
            return out;
        }
        out.append(name);
        at = next + kToken.size();
    }
}

std::string_view versionNumber() {
    return FDLINK_VERSION;
}

std::string versionText(std::string_view name) {
    return std::string(name) + " (fdlink) " FDLINK_VERSION "\n";
}

std::string usageErrorText(std::string_view name, std::string_view reason) {
    const std::string prog(name);
    return prog + ": " + std::string(reason) + "\nTry '" + prog +
           " --help' for more information.\n";
}

std::optional<int> answerHelpOrVersion(std::span<char* const> argv, std::string_view name,
                                       std::string_view helpText) {
    for (std::size_t i = 1; i < argv.size() && argv[i] != nullptr; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << named(helpText, name) << std::flush;
            return 0;
        }
        if (arg == "--version") {
            std::cout << versionText(name) << std::flush;
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace fd::cli

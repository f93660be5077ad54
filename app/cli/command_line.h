// What the programs share on their command line: the name they were started by, the
// --version text, and the windowed programs' arguments, checked before the toolkit starts.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fd::cli {

/// The exit status of a command line that does not fit the usage.
constexpr int kUsageExit = 2;

/// The name the program was started by, for its messages: argv[0] without its folder and
/// without ".exe"; fallback when there is none.
std::string programName(const char* argv0, std::string_view fallback);

/// text with every "{prog}" replaced by name.
std::string named(std::string_view text, std::string_view name);

/// The programs' version number, "0.1.0".
std::string_view versionNumber();

/// "NAME (fdlink) VERSION" and a line break.
std::string versionText(std::string_view name);

/// An option of a windowed program's own.
struct Option {
    std::string_view name;  ///< as given: "--trace"
    std::string_view value; ///< its value's name in messages ("FILE"); empty: it takes none
    /// The values it takes, between "|" ("bg|en"); empty: any value that is not empty.
    std::string_view choices = {};
};

/// What a windowed program's command line asks for.
struct WindowedCommand {
    enum class Kind { Run, Help, Version, UsageError };
    Kind kind = Kind::Run;
    /// Kind::Run: the program's own options given, each with its value (empty for one that
    /// takes none).
    std::map<std::string, std::string, std::less<>> given;
    /// Kind::UsageError: what does not fit.
    std::string reason;

    bool has(std::string_view option) const { return given.contains(option); }
    /// The value given for an option; nothing when it was not given.
    std::optional<std::string> value(std::string_view option) const {
        const auto it = given.find(option);
        return it == given.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

/// Reads a windowed program's arguments: the toolkit's own options, with one dash or two and
/// the value of those that take one, are left for the toolkit; the rest goes to the programs'
/// one parser (cli/parser.h): its own options (a value after "=" or as the next argument, one
/// of its choices when it has them, none given twice), -h/--help and --version.
WindowedCommand parseWindowedCommand(std::span<char* const> argv, std::span<const Option> options);

/// For the windowed programs, before the toolkit starts, so that no command line needs a
/// display to be answered: parseWindowedCommand, then --help with helpText (its "{prog}"
/// named) or --version on standard output (status 0), or the usage error on standard error
/// (status kUsageExit). Returns that status when the program ends here, else the command.
std::variant<int, WindowedCommand> startWindowed(std::span<char* const> argv, std::string_view name,
                                                 std::string_view helpText,
                                                 std::span<const Option> options);

} // namespace fd::cli

// What the programs share on their command line: the name they were started by, the
// --version text, and the short message of a usage error.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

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

/// "NAME: REASON" and a second line that points to NAME --help, each with its line break.
std::string usageErrorText(std::string_view name, std::string_view reason);

/// For the windowed programs, before the toolkit starts (so that they need no display):
/// answers -h/--help with helpText (its "{prog}" named) or --version on standard output and
/// returns 0; nullopt when neither is among the arguments.
std::optional<int> answerHelpOrVersion(std::span<char* const> argv, std::string_view name,
                                       std::string_view helpText);

} // namespace fd::cli

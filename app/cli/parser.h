// One command line for the five programs, on CLI11: `--name value` and `--name=value`,
// -h and --help on every command and sub-command, an option that is not meant to repeat
// refused when given twice, every usage error one line that names what does not fit and
// the --help to see (cli/usage.h).
#pragma once

#include "cli/usage.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fd::cli {

/// A program's command line: its commands (the program itself and its sub-commands, each
/// with its help text) and their options, read by CLI11.
class CommandLine {
public:
    /// helpText is the program's --help, with "{prog}" standing for name.
    CommandLine(std::string name, std::string_view helpText);
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    /// The program's own command.
    CLI::App& root() { return app_; }
    /// A sub-command of parent, with its own --help.
    CLI::App& command(CLI::App& parent, const std::string& name, std::string_view helpText);

    /// The options' and arguments' targets below are set by parse, and must outlive it.

    /// An option that takes no value.
    void flag(CLI::App& app, const std::string& name, bool& given);
    /// An option with one value, valueName in messages ("FILE"); empty is refused unless
    /// mayBeEmpty.
    void value(CLI::App& app, const std::string& name, std::optional<std::string>& given,
               const std::string& valueName, bool mayBeEmpty = false);
    /// An option meant to repeat: each value, in the order given.
    void values(CLI::App& app, const std::string& name, std::vector<std::string>& given,
                const std::string& valueName);
    /// The command's arguments that are no option.
    void arguments(CLI::App& app, std::vector<std::string>& given);
    /// app needs one of its sub-commands: without one, reason is the usage error; an
    /// argument that names none is "unknown [PATH ]command WORD".
    void needsCommand(CLI::App& app, std::string reason);

    /// What -h/--help (of the command asked) or --version answers on standard output.
    struct Answer {
        enum class Kind { Help, Version } kind;
        std::string text;
    };
    /// Reads args (without the program's name). Returns the answer to -h/--help or
    /// --version; nothing for a run. Throws UsageError.
    std::optional<Answer> parse(const std::vector<std::string>& args);

    /// The sub-command chosen under app, or nullptr.
    static CLI::App* chosen(const CLI::App& app);
    /// A command's path under the program, "passwd add"; empty for the program itself.
    static std::string path(const CLI::App& app);

private:
    struct Known {
        CLI::App* app;
        CLI::Option* option;
        std::string valueName; ///< empty for a flag
        bool repeats;
        bool mayBeEmpty;
        std::function<bool()> empty; ///< whether the value given is empty
    };
    void checkAfterParse(const CLI::App& app) const;

    std::string name_;
    CLI::App app_;
    std::map<const CLI::App*, std::string> help_;
    std::vector<Known> known_;
    std::map<const CLI::App*, std::string> needsCommand_;
    bool version_ = false;
};

} // namespace fd::cli

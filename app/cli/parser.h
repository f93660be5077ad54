// One command line for the five programs, on CLI11: `--name value` and `--name=value`,
// -h and --help on every command and sub-command, an option that is not meant to repeat
// refused when given twice, every usage error one line that names what does not fit and
// the --help to see; and the catch ladder around main that turns what a run throws into
// its message and exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fd::cli {

/// A command line that does not fit the usage; what() says how, naming the option or
/// argument. command is the sub-command whose --help tells its usage ("init", "passwd
/// add"); empty: the program's.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& reason, std::string command = {})
        : std::runtime_error(reason), command_(std::move(command)) {}
    const std::string& command() const noexcept { return command_; }

private:
    std::string command_;
};

/// What ends a run with an exit status of its own; what() says why, in one line.
class Stop : public std::runtime_error {
public:
    Stop(int status, const std::string& why) : std::runtime_error(why), status(status) {}
    int status;
};

/// text with its line breaks made spaces: a library's message may hold some.
std::string oneLine(std::string text);

/// The one line of a usage error: "NAME: REASON; see NAME [COMMAND] --help".
std::string usageErrorText(std::string_view name, std::string_view reason,
                           std::string_view command = {});

/// Runs body and turns what it throws into a message on standard error and an exit status:
/// a UsageError its line and kUsageExit, a Stop its reason and status, any other exception
/// its reason and refusedStatus. "{prog}" in a reason is the program's name.
int runMain(const std::string& name, int refusedStatus, const std::function<int()>& body);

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

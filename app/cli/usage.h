// What ends a program's run early, and how: a usage error (one line, exit status 2), a
// stop with a status of its own, any other failure; and the catch ladder around main that
// turns each into its message and exit status. Plain C++, without the parser.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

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

} // namespace fd::cli

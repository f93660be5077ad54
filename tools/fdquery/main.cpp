// fdquery: the operator window's status query, and its restart sequence, from the command
// line, on many ports at once.

#include "cli/command_line.h"
#include "cli/parser.h"
#include "cli/secret_input.h"
#include "core/error.h"
#include "fdquery/port_query.h"
#include "fdquery/prometheus.h"
#include "fdquery/push_run.h"
#include "fdquery/push_target.h"
#include "fdquery/status_line.h"
#include "platform/port_name.h"
#include "platform/process_guard.h"
#include "platform/trace_file.h"
#include "platform/whole_file.h"
#include "setup/interrupted_rekey.h"
#include "setup/secret_store.h"
#include "store/passwords.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"

#include <QCoreApplication>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The exit statuses, as --help tells them; a scheduled run's service counts only the first
// two as success, since the metrics tell what became of each port.
constexpr int kDone = 0;        ///< every port answered every step
constexpr int kPortsFailed = 1; ///< the run did its work; a port or a step failed
// 2: usage (fd::cli::kUsageExit).
constexpr int kRefused = 3;    ///< no port was queried: refused, or nothing to query with
constexpr int kNotWritten = 4; ///< the metrics file, the push or the trace failed

constexpr std::string_view kUsageText =
    R"(Usage: {prog} [--json] [--stdin] [--trace FILE] [--prometheus FILE]
             [--remote-write [--ca FILE]] status PORT...
  or:  {prog} --unattended [--json] [--trace FILE] [--prometheus FILE]
             [--remote-write [--ca FILE]] status PORT...
  or:  {prog} [--stdin] [--trace FILE] restart PORT
  or:  {prog} --help | --version

Asks the device on each serial port what the operator window shows when it opens a port.

  status PORT...  queries every port at once and prints one line per port, in the order
                  given, tab-separated: the port, then
                  {fields}, then what went wrong, if anything.
                  A value that was not read is "-". Each port once: the same port
                  under two names (a symlink and its device; COM3 and com3) is a
                  usage error.
  restart PORT    runs the service restart sequence (about 12 s), one line per step,
                  then prints the port's status.

  --json          one JSON object per port instead (JSON Lines), with the keys port,
                  {keys}, error, skipped, ms; null where a value was not read.
  --stdin         read the login password as a line of standard input instead of
                  asking for it on the terminal.
  --prometheus FILE
                  also write the run's result to FILE in the Prometheus text format,
                  for node_exporter's or windows_exporter's textfile collector (a
                  FILE ending in .prom in its folder): written whole into a new file
                  beside FILE, readable by all, then renamed over it; on a full disk
                  FILE stays as it was. What is at FILE and is no regular file (a
                  FIFO, a device, a symbolic link, a folder) is refused.
  --remote-write  also push the run's result, the same samples as --prometheus, to the
                  remote-write receiver that fdlink-setup remote-write set (one request,
                  protobuf and snappy, each series labelled job="fdlink", instance=the
                  shop's name, and its port). 5xx, 429 and no answer are retried for
                  up to 30 s in all, each try waiting 10 s for an answer at first and
                  twice as long after one that got none; a status run with it takes
                  at most 40 s (the ports' 10 s, at once, then the push's 30 s). What
                  could not be sent waits in the spool (fdlink/spool in the user's
                  data folder: $XDG_DATA_HOME or ~/.local/share, on Windows
                  %LOCALAPPDATA%) and goes first at the next run that uses that spool
                  (the systemd service's is its own); runs at once take turns on it,
                  within those 30 s. A request that got no answer in time in two runs
                  goes after the newer ones. 401, 403, 404, 405, 413 and the like say
                  that the credential, the address or the receiver's set-up is wrong:
                  the spool waits until fdlink-setup remote-write mends it. A request
                  that a receiver which takes others refuses for what it holds (400)
                  is set aside in a file of its own, named in the message and counted
                  in fdlink_push_requests_set_aside_total; the set-aside ones go again,
                  once, when the receiver's settings change. When the disk has no room
                  for the spool, the run's request is sent from memory. A spool that
                  is not the user's alone is not used; an entry of it that is no file
                  of the user's alone (a symbolic link, another user's), or that
                  cannot be read, is named, left there and not sent.
  --ca FILE       with --remote-write: trust only the CA certificates of FILE (PEM) for
                  the receiver, instead of the setting's or the system's.
  --unattended    status without the login password, for a scheduled run: only when
                  a person has allowed it with fdlink-setup unattended on (else
                  refused before any port is opened). Reads no secret, so it runs
                  where the credential store is locked or absent. Never for restart.
  --trace FILE    append every exchange to FILE: per port a header, then each
                  exchange's command and its bytes each way, in hex with the printable
                  characters beside, timed in ms. The service access code is masked.
                  FILE, a file of your own, is made readable by its owner only.

An option takes its value as the next argument or after "=" (--trace=FILE), before or
after the command; each is given once. status --help and restart --help show this text.

The login password is one of those the operator program accepts; it is checked before any
port is opened. The settings, the credential store and the database are the operator
program's (see fdlink-setup show).

Exit status:
  0  every port answered every step
  1  the run did its work, but a port or a step failed: its line (and the metrics) tell
  2  usage: the command line does not fit
  3  refused, and no port was queried: unattended runs are off (or UnattendedStatus is
     not understood), a wrong login password, no receiver is set for --remote-write, or
     the settings, the secrets, the push's credential or CA, or the database cannot be
     read
  4  the result could not be written or sent: the metrics file (--prometheus), the push
     (--remote-write: kept in the spool, set aside when refused for what it holds, or
     lost when it could neither be sent nor kept; or the spool holds entries left unsent,
     or another run held it the whole 30 s), or the trace
The reason of 1, 3 and 4 is on standard error.
)";

using fd::cli::Stop;
using fd::cli::UsageError;

struct Command {
    enum class Kind { Status, Restart, Answer } kind = Kind::Status;
    std::string answer; // Kind::Answer: the text of --help or --version
    bool json = false;
    bool fromStdin = false;
    bool unattended = false;
    bool remoteWrite = false;
    QString ca;         // empty: the setting's
    QString trace;      // empty: none
    QString prometheus; // empty: none
    std::vector<std::string> ports;
};

/// Each port once: a port given twice, by the same name or another name of it, would be
/// queried twice at once and one of the two would find it busy.
void refuseRepeatedPorts(const std::vector<std::string>& ports) {
    std::map<std::string, const std::string*> seen;
    for (const std::string& port : ports) {
        const auto [at, added] = seen.emplace(fd::portKey(port), &port);
        if (!added) {
            throw UsageError{"port " + port + " given twice" +
                             (*at->second == port ? "" : " (also as " + *at->second + ")")};
        }
    }
}

Command parse(const QStringList& arguments, const std::string& name) {
    Command command;
    fd::cli::CommandLine line(name, fdquery::withFieldLists(kUsageText));
    CLI::App& root = line.root();
    line.flag(root, "--json", command.json);
    line.flag(root, "--stdin", command.fromStdin);
    line.flag(root, "--unattended", command.unattended);
    line.flag(root, "--remote-write", command.remoteWrite);
    std::optional<std::string> trace;
    std::optional<std::string> prometheus;
    std::optional<std::string> ca;
    line.value(root, "--trace", trace, "FILE");
    line.value(root, "--prometheus", prometheus, "FILE");
    line.value(root, "--ca", ca, "FILE");
    line.needsCommand(root, "no command: status or restart");
    // Each command's help is the program's: the options are the same.
    for (const char* verb : {"status", "restart"}) {
        CLI::App& sub = line.command(root, verb, fdquery::withFieldLists(kUsageText));
        // The program's options may come after the command too.
        sub.fallthrough();
        line.arguments(sub, command.ports);
    }
    std::vector<std::string> args;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        args.push_back(arguments[i].toStdString());
    }
    if (const auto answer = line.parse(args)) {
        command.kind = Command::Kind::Answer;
        command.answer = answer->text;
        return command;
    }
    const auto file = [](const std::optional<std::string>& given) {
        return given ? QString::fromStdString(*given) : QString();
    };
    command.trace = file(trace);
    command.prometheus = file(prometheus);
    command.ca = file(ca);
    const std::string verb = fd::cli::CommandLine::chosen(root)->get_name();
    if (verb == "status") {
        command.kind = Command::Kind::Status;
        if (command.ports.empty()) {
            throw UsageError{"status needs at least one PORT"};
        }
        refuseRepeatedPorts(command.ports);
    } else if (verb == "restart") {
        command.kind = Command::Kind::Restart;
        if (command.ports.size() != 1) {
            throw UsageError{"restart takes exactly one PORT"};
        }
        if (command.json) {
            throw UsageError{"--json goes with status only"};
        }
        if (!command.prometheus.isEmpty()) {
            throw UsageError{"--prometheus goes with status only"};
        }
        if (command.remoteWrite) {
            throw UsageError{"--remote-write goes with status only"};
        }
        if (command.unattended) {
            throw UsageError{"--unattended goes with status only: restart always takes the "
                             "login password"};
        }
    }
    if (!command.ca.isEmpty() && !command.remoteWrite) {
        throw UsageError{"--ca goes with --remote-write"};
    }
    if (command.unattended && command.fromStdin) {
        throw UsageError{"--unattended reads no login password: --stdin does not go with it"};
    }
    return command;
}

/// The login check of the operator program: the typed password against the stored hashes.
void checkAccess(const fd::DeploymentSettings& settings, bool fromStdin) {
    fd::sql::Database db(settings.DatabasePath.toStdU16String(), settings.DatabasePassword.view(),
                         fd::sql::OpenMode::ExistingOnly);
    fd::cli::SecretInput input(fromStdin, fd::cli::SecretInput::Entry::Once);
    const fd::Secret typed = input.ask("Login password");
    if (!fd::matchesStoredPassword(db, typed.view())) {
        throw fd::cli::Refused{"wrong login password"};
    }
}

/// The stop signal caught while the ports run, or 0.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void onStopSignal(int signal) {
    stopSignal.store(signal);
}

/// From here on SIGINT and SIGTERM ask the ports to stop instead of ending the program:
/// each port ends its exchange in progress, closes its link (which releases its lock) and
/// keeps in the trace every exchange it finished.
void catchStopSignals() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

/// Once the ports have stopped for a signal: says so and ends by that signal, as the
/// program would have without catching it.
[[noreturn]] void endByStopSignal(int signal, const std::string& name) {
    std::cerr << name << ": stopped by " << (signal == SIGINT ? "SIGINT" : "SIGTERM") << std::endl;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}

/// The run's settings after its access check: the login password, or for an unattended
/// status run the switch in the settings file, which reads no secret at all. openTrace runs
/// once the settings are read and before the password is asked, so that a trace path it
/// refuses is told at once.
fdquery::QueryContext accessedContext(const Command& command, const std::string& name,
                                      const std::function<void()>& openTrace) {
    fdquery::QueryContext context;
    if (command.unattended) {
        const fd::UnattendedSwitch allowed = fd::unattendedStatus();
        if (!allowed.on) {
            throw fd::cli::Refused{
                "unattended runs are not allowed for this user (" +
                fd::settingsFilePath().toStdString() +
                (allowed.notUnderstood ? ": UnattendedStatus is " + allowed.describe() : "") +
                "): fdlink-setup unattended on allows them"};
        }
        context.monitorServerUrl = fd::readMonitorServerUrl();
        openTrace();
        return context;
    }
    {
        fd::setup::SystemSecrets secrets;
        if (const auto done = fd::setup::finishInterruptedRekey(
                secrets, fd::peekFileSettings().DatabasePath, "run fdlink-query again")) {
            std::cerr << name << ": " << *done << std::endl;
        }
    }
    const fd::DeploymentSettings settings = fd::readDeploymentSettings(fd::SystemSecrets());
    openTrace();
    checkAccess(settings, command.fromStdin);
    context.monitorServerUrl = settings.device.MonitorServerUrl;
    context.accessCode = settings.device.ServiceAccessCode.copy();
    return context;
}

int run(const Command& command, const std::string& name) {
    std::optional<fdquery::Push> push;
    if (command.remoteWrite) {
        try {
            push = fdquery::readPush(command.ca, name);
        } catch (const std::exception& error) {
            throw Stop(kRefused, error.what());
        }
    }
    std::optional<fd::TraceFile> trace;
    fdquery::QueryContext context = [&] {
        try {
            return accessedContext(command, name, [&] {
                if (!command.trace.isEmpty()) {
                    try {
                        trace.emplace(command.trace);
                    } catch (const std::exception& error) {
                        throw Stop(kNotWritten, error.what());
                    }
                }
            });
        } catch (const Stop&) {
            throw;
        } catch (const std::exception& error) {
            throw Stop(kRefused, error.what());
        }
    }();
    context.trace = trace ? &*trace : nullptr;
    // Named in the trace's headers as it was started: fdlink-query once installed.
    context.program = name + " " + std::string(fd::cli::versionNumber());
    context.stop = &stopSignal;
    catchStopSignals();

    std::vector<fdquery::PortStatus> results;
    if (command.kind == Command::Kind::Restart) {
        const std::string& port = command.ports.front();
        results.push_back(fdquery::restartPort(port, context, [&](fd::RestartStep step) {
            std::cout << port << "\trestart: " << fd::restartStepName(step) << std::endl;
        }));
    } else {
        results = fdquery::queryPorts(command.ports, context);
    }
    bool allComplete = true;
    for (const auto& status : results) {
        std::cout << (command.json ? fdquery::statusJson(status) : fdquery::statusLine(status))
                  << "\n";
        allComplete = allComplete && status.complete();
    }
    std::cout << std::flush;
    if (const int signal = stopSignal.load()) {
        // A run cut short leaves the metrics of the last whole one.
        endByStopSignal(signal, name);
    }
    // Each of the outputs is tried, whatever became of another.
    std::vector<std::string> failures;
    if (!command.prometheus.isEmpty()) {
        try {
            // The exporter reads it as another user.
            fd::writeWholeFile(std::filesystem::path(command.prometheus.toStdU16String()),
                               fdquery::metricsText(results), fd::Readers::Everyone);
        } catch (const std::exception& error) {
            failures.push_back(error.what());
        }
    }
    if (push) {
        for (std::string& line : fdquery::pushResults(*push, results, name, &stopSignal)) {
            failures.push_back(std::move(line));
        }
        if (const int signal = stopSignal.load()) {
            // Stopped while it pushed: what was not sent is in the spool.
            endByStopSignal(signal, name);
        }
    }
    if (const auto failure = trace ? trace->failure() : std::nullopt) {
        // The ports stopped at the first exchange that could not be written.
        failures.push_back(*failure);
    }
    if (!failures.empty()) {
        for (std::size_t i = 0; i + 1 < failures.size(); ++i) {
            std::cerr << name << ": " << fd::cli::oneLine(failures[i]) << "\n";
        }
        throw Stop(kNotWritten, failures.back());
    }
    return allComplete ? kDone : kPortsFailed;
}

} // namespace

int main(int argc, char* argv[]) {
    fd::keepSecretsOutOfDumps();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fdquery"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(fd::cli::versionNumber()));
    const std::string name = fd::cli::programName(argc > 0 ? argv[0] : nullptr, "fdquery");
    const fd::cli::Utf8Console console;
    // Before any result, any other failure means nothing was queried with.
    return fd::cli::runMain(name, kRefused, [&] {
        const Command command = parse(QCoreApplication::arguments(), name);
        if (command.kind == Command::Kind::Answer) {
            std::cout << command.answer;
            return kDone;
        }
        return run(command, name);
    });
}

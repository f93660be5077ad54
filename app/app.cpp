// The operator program's entry point: the start-up with the operator window on the
// machine's serial link.
#include "cli/command_line.h"
#include "language/catalogues.h"
#include "platform/process_guard.h"
#include "startup/startup.h"

#include <QApplication>
#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace {

constexpr std::string_view kHelp =
    R"(Usage: {prog} [--setup] [--trace FILE] [--lang {lang-codes}] [QT-OPTION]...
The operator program for a fiscal device on a serial line. After a password login it
lists the PC's serial ports; on the port opened it reads the device's number, its
turnover, the last document it sent to its monitoring server and whether it is set to
the configured monitoring server, and runs the device's service restart sequence.

It reads DatabasePath and MonitorServerUrl from app.ini in the settings folder
($XDG_CONFIG_HOME/fdlink, else ~/.config/fdlink; on Windows %APPDATA%\fdlink) and the
database password and the service access code from the system credential store. When
they are missing or incomplete, it first opens the setup window, which asks for them and
sets the PC up; fdlink-setup does the same from the command line.

      --setup       after the login, open the setup window on the current setup instead
                    of the operator window: change the monitoring server's address, the
                    database password (the database is re-keyed), the service access
                    code and the login passwords
      --trace FILE  append every exchange with the device to FILE: a header each time
                    a port opens, then each exchange's command and its bytes each way,
                    in hex with the printable characters beside, timed in ms since the
                    port opened. The service access code is masked. FILE must be a
                    file of your own, not a link; it is made readable by its owner
                    only. It is opened before the login.
      --lang LANG   the windows' language for this run: {lang-names}.
                    Without it they speak the language set with fdlink-setup language
                    (Language in app.ini), else Bulgarian, whatever the system's language
  -h, --help        show this text and exit
      --version     show the version and exit

An option takes its value as the next argument or after "="; each is given once.
Qt's own options, such as -platform NAME or -display DISPLAY, are taken as well.
)";

/// The program's own options; Qt's are known to fd::cli::parseWindowedCommand.
const std::array<fd::cli::Option, 3> kOptions = {
    {{"--setup", ""}, {"--trace", "FILE"}, {"--lang", "LANG", fd::lang::codes()}}};

} // namespace

int main(int argc, char* argv[]) {
    fd::keepSecretsOutOfDumps();
    const std::string name = fd::cli::programName(argc > 0 ? argv[0] : nullptr, "app");
    const auto start = fd::cli::startWindowed({argv, std::size_t(argc)}, name,
                                              fd::lang::usageText(kHelp), kOptions);
    if (const int* status = std::get_if<int>(&start)) {
        return *status;
    }
    const fd::cli::WindowedCommand& command = std::get<fd::cli::WindowedCommand>(start);
    QString trace;
    if (const auto file = command.given.find("--trace"); file != command.given.end()) {
        trace = QString::fromLocal8Bit(file->second.data(),
                                       static_cast<qsizetype>(file->second.size()));
    }
    const fd::StartMode mode =
        command.has("--setup") ? fd::StartMode::Setup : fd::StartMode::Operate;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("app"));
    fd::lang::startRun(command.value("--lang"));
    return fd::runApp(trace, name + " " + std::string(fd::cli::versionNumber()), mode);
}

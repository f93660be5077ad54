// The operator program's entry point: the start-up with the operator window on the
// machine's serial link.
#include "cli/command_line.h"
#include "startup/startup.h"

#include <QApplication>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kHelp =
    R"(Usage: {prog} [--setup] [--trace FILE] [QT-OPTION]...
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
                    port opened. The service access code is masked. A new FILE is
                    readable by its owner only. It is opened after the login.
  -h, --help        show this text and exit
      --version     show the version and exit

Qt's own options, such as -platform NAME or -display DISPLAY, are taken as well.
)";

} // namespace

int main(int argc, char* argv[]) {
    const std::string name = fd::cli::programName(argc > 0 ? argv[0] : nullptr, "app");
    if (const auto answered =
            fd::cli::answerHelpOrVersion({argv, std::size_t(argc)}, name, kHelp)) {
        return *answered;
    }
    QApplication application(argc, argv);
    // The toolkit has taken its own options out of argv: what is left is ours.
    QString trace;
    fd::StartMode mode = fd::StartMode::Operate;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--setup") {
            mode = fd::StartMode::Setup;
            continue;
        }
        std::optional<std::string_view> value;
        if (arg == "--trace" && i + 1 < argc) {
            value = argv[++i];
        } else if (arg.starts_with("--trace=")) {
            value = arg.substr(8);
        }
        if (arg.starts_with("--trace") && (!value || value->empty())) {
            std::cerr << fd::cli::usageErrorText(name, "--trace needs a FILE");
            return fd::cli::kUsageExit;
        }
        if (!value) {
            std::cerr << fd::cli::usageErrorText(name,
                                                 std::string("unexpected argument ") + argv[i]);
            return fd::cli::kUsageExit;
        }
        trace = QString::fromLocal8Bit(value->data(), static_cast<qsizetype>(value->size()));
    }
    QApplication::setApplicationName(QStringLiteral("app"));
    return fd::runApp(trace, name + " " + std::string(fd::cli::versionNumber()), mode);
}

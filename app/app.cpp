// The operator program's entry point: the start-up with the operator window on the
// machine's serial link.
#include "cli/command_line.h"
#include "startup/startup.h"

#include <QApplication>
#include <iostream>
#include <string>

namespace {

constexpr std::string_view kHelp =
    R"(Usage: {prog} [QT-OPTION]...
The operator program for a fiscal device on a serial line. After a password login it
lists the PC's serial ports; on the port opened it reads the device's number, its
turnover, the last document it sent to its monitoring server and whether it is set to
the configured monitoring server, and runs the device's service restart sequence.

It reads DatabasePath and MonitorServerUrl from app.ini in the settings folder
($XDG_CONFIG_HOME/fdlink, else ~/.config/fdlink) and the database password and the
service access code from the system credential store; fdlink-setup (appsetup.exe on
Windows) prepares them.

  -h, --help     show this text and exit
      --version  show the version and exit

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
    // The toolkit has taken its own options out of argv: anything left is not ours.
    if (argc > 1) {
        std::cerr << fd::cli::usageErrorText(name, std::string("unexpected argument ") + argv[1]);
        return fd::cli::kUsageExit;
    }
    QApplication::setApplicationName(QStringLiteral("app"));
    return fd::runApp();
}

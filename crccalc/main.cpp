// The CRC calculator's entry point: shows TForm1.
#include "cli/command_line.h"
#include "form1.h"

#include <QApplication>
#include <string>
#include <variant>

namespace {

constexpr std::string_view kHelp =
    R"(Usage: {prog} [QT-OPTION]...
A one-window calculator of the CRC-16 that the fiscal device's escape-framed commands
carry: type a text and press the button, and the window shows the CRC-16 (polynomial
0x8005, initial value 0, no reflection) of the low byte of each character as four
hexadecimal digits. "0S0004ping" gives 6FD7.

  -h, --help     show this text and exit
      --version  show the version and exit

Qt's own options, such as -platform NAME or -display DISPLAY, are taken as well.
)";

} // namespace

int main(int argc, char* argv[]) {
    const std::string name = fd::cli::programName(argc > 0 ? argv[0] : nullptr, "crccalc");
    // No options of its own; Qt's are left for Qt.
    const auto start = fd::cli::startWindowed({argv, std::size_t(argc)}, name, kHelp, {});
    if (const int* status = std::get_if<int>(&start)) {
        return *status;
    }
    QApplication app(argc, argv);
    TForm1 Form1;
    Form1.show();
    return app.exec();
}

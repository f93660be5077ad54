// The CRC calculator's entry point: shows TForm1.
#include "cli/command_line.h"
#include "form1.h"
#include "language/catalogues.h"

#include <QApplication>
#include <array>
#include <string>
#include <variant>

namespace {

// The words in braces are placeholders, so the text goes through fd::lang::usageText before it is
// handed on as the usage.
constexpr std::string_view kHelp =
    R"(Usage: {prog} [--lang {lang-codes}] [QT-OPTION]...
A one-window calculator of the CRC-16 that the fiscal device's escape-framed commands
carry: type a text and press the button, and the window shows the CRC-16 (polynomial
0x8005, initial value 0, no reflection) of the low byte of each character as four
hexadecimal digits. "0S0004ping" gives 6FD7.

      --lang LANG   the window's language for this run: {lang-names}.
                    Without it the window speaks the language set with fdlink-setup
                    language (Language in app.ini), else Bulgarian
  -h, --help        show this text and exit
      --version     show the version and exit

An option takes its value as the next argument or after "="; each is given once.
Qt's own options, such as -platform NAME or -display DISPLAY, are taken as well.
)";

// The name "--lang" is also the key main uses to look the value up, so the two must stay the same.
const std::array<fd::cli::Option, 1> kOptions = {{{"--lang", "LANG", fd::lang::codes()}}};

} // namespace

int main(int argc, char* argv[]) {
    const std::string name = fd::cli::programName(argc > 0 ? argv[0] : nullptr, "crccalc");
    // Qt's options are left for Qt.
    const auto start = fd::cli::startWindowed({argv, std::size_t(argc)}, name,
                                              fd::lang::usageText(kHelp), kOptions);
    // An int here is an exit status: the run ends before QApplication exists, so no display is
    // needed.
    if (const int* status = std::get_if<int>(&start)) {
        return *status;
    }
    QApplication app(argc, argv);
    // Must come before TForm1 is made: its constructor calls tr() once for each caption and
    // nothing translates them again.
    fd::lang::startRun(std::get<fd::cli::WindowedCommand>(start).value("--lang"));
    // Declared after app, so it is destroyed first; a widget must not outlive the QApplication.
    TForm1 Form1;
    Form1.show();
    return app.exec();
}

/*
 * Drives the operator window by real button clicks and condenses what it shows into one comparable
 * value. A test shows the window first, which waits for the port list to be read, then clicks and
 * compares the snapshot with the expected open or closed state. The simulator is not owned here
 * and must outlive the window.
 */
#include "real_window.h"

#include "platform/qt_clock.h"
#include "platform/system_link.h"

#include <QApplication>
#include <QTest>
#include <ostream>

// Global like QString itself, because GoogleTest finds PrintTo by argument-dependent lookup.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

void PrintTo(const QStringList& texts, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        *os << (i > 0 ? ", " : "");
        PrintTo(texts[i], os);
    }
    *os << '}';
}

namespace fdtest {

std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{number \"" << s.number.toStdString() << "\", total \"" << s.total.toStdString()
              << "\", last doc \"" << s.lastDoc.toStdString() << "\", indicator \""
              << s.indicator.toStdString() << "\" " << (s.indicatorEnabled ? "enabled" : "disabled")
              << ", toggle \"" << s.toggle.toStdString() << "\", restart "
              << (s.restartEnabled ? "enabled" : "disabled") << ", "
              << (s.connected ? "connected" : "not connected") << "}";
}

Shown openOnGoodDevice() {
    return Shown{"DT123456", "   1235.00", "1234", "Онлайн", true, "Close", true, true};
}

// Closing clears the three texts but leaves the indicator's caption, only disabling it; restart
// stays enabled.
Shown closedAfterGoodDevice() {
    return Shown{"", "", "", "Онлайн", false, "Open", true, false};
}

RealWindow::RealWindow(const std::string& port) {
    window = std::make_unique<TAPP>(fd::DeviceSettings{kUrl, fd::SecretText(kAccessCode)},
                                    fd::makeSystemLink(), std::make_unique<fd::QtClock>(),
                                    [this, name = QString::fromStdString(port)] {
                                        // Tells show() that the window has asked for its ports.
                                        // The lambda holds this, so the object must stay in place
                                        // while the window lives.
                                        listed_ = true;
                                        return QStringList{name};
                                    });
}

RealWindow::~RealWindow() {
    // An explicit reset also keeps boxes alive while the window closes; by member order it would
    // be destroyed first.
    window.reset(); // the link closes before the simulator goes
}

bool RealWindow::show() {
    window->show();
    QApplication::setActiveWindow(window.get());
    return QTest::qWaitForWindowActive(window.get()) && QTest::qWaitFor([this] { return listed_; });
}

// The click is handled before mouseClick returns, so the difference is the handler's full
// duration.
std::chrono::milliseconds RealWindow::click(QWidget* button) {
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(button, Qt::LeftButton);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

std::chrono::milliseconds RealWindow::clickToggle() {
    return click(window->SpeedButton3);
}

std::chrono::milliseconds RealWindow::clickRestart() {
    return click(window->SpeedButton1);
}

Shown RealWindow::shown() const {
    const TAPP& w = *window;
    // The values must follow the field order of Shown, since neighbouring texts would swap without
    // a compile error.
    return Shown{w.StaticText1->text(),       w.StaticText2->text(),       w.StaticText3->text(),
                 w.SpeedButton2->text(),      w.SpeedButton2->isEnabled(), w.SpeedButton3->text(),
                 w.SpeedButton1->isEnabled(), window->link().Connected()};
}

} // namespace fdtest

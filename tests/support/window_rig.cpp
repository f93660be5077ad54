/*
 * Builds the window on a simulated device and turns what happens on the link into short texts. The
 * constructor hands the clock and the link to the window but keeps plain pointers to them, valid
 * as long as the window lives. Each write passes through a responder that notes the state of the
 * restart button before the device answers; history later pairs those notes with the write events
 * by position.
 */
#include "support/window_rig.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace std::chrono_literals;

namespace fdtest {

WindowRig::WindowRig(QStringList portNames, std::u16string url) : ports(std::move(portNames)) {
    auto ownedClock = std::make_unique<VirtualClock>();
    auto ownedLink = std::make_unique<fd::SerialLink>(makeFake(*ownedClock, fake));
    clock = ownedClock.get();
    link = ownedLink.get();
    device.options().url = std::string(kUrl.begin(), kUrl.end());
    fake->responder = [this, reply = device.responder(*clock)](const Bytes& request) {
        // While no window is held, as during its construction, there is no button to ask and the
        // write counts as enabled.
        restartEnabledAtWrite_.push_back(!window || window->SpeedButton1->isEnabled());
        return reply(request);
    };
    window = std::make_unique<TAPP>(fd::DeviceSettings{std::move(url), fd::SecretText(kAccessCode)},
                                    std::move(ownedLink), std::move(ownedClock), [this] {
                                        ++listed;
                                        return ports;
                                    });
}

WindowRig::~WindowRig() {
    window.reset(); // link and clock go with it, before the device they talk to
}

bool WindowRig::show() {
    window->show();
    QApplication::setActiveWindow(window.get());
    // Being active is not enough: the port lister counts its calls in listed, and the first call
    // shows that the activation handler ran.
    return QTest::qWaitForWindowActive(window.get()) &&
           QTest::qWaitFor([this] { return listed > 0; });
}

void WindowRig::selectInCombo(const QString& text, int from, int length) {
    QLineEdit* edit = window->ComboBox1->lineEdit();
    edit->setText(text);
    edit->setSelection(from, length);
}

void WindowRig::clickOpen() {
    QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
}

void WindowRig::clickRestart() {
    QTest::mouseClick(window->SpeedButton1, Qt::LeftButton);
}

std::vector<std::string> WindowRig::history() const {
    std::vector<std::string> out;
    std::size_t write = 0;
    for (const Event& e : clock->events) {
        switch (e.kind) {
        case Event::Kind::Open:
            out.push_back("open " + e.port);
            break;
        case Event::Kind::Close:
            out.push_back("close");
            break;
        case Event::Kind::Write: {
            std::string label = requestLabel(e.bytes);
            // The bounds check leaves a write without a note unmarked.
            if (write < restartEnabledAtWrite_.size() && !restartEnabledAtWrite_[write]) {
                label += " (disabled)";
            }
            ++write;
            out.push_back(label);
            break;
        }
        case Event::Kind::Sleep:
            // Shorter pauses are left out of the history: 999 ms gives no entry, 1000 ms gives
            // "pause 1000".
            if (e.length >= 1000ms) {
                out.push_back("pause " + std::to_string(e.length.count()));
            }
            break;
        default:
            break;
        }
    }
    return out;
}

} // namespace fdtest

namespace fdtest {

void WindowRig::clearHistory() {
    // The events and the button notes have to be cleared together, since the n-th write is matched
    // with the n-th note.
    clock->events.clear();
    restartEnabledAtWrite_.clear();
    device.received.clear();
}

} // namespace fdtest

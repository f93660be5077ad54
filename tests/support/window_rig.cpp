#include "support/window_rig.h"

#include "devsim/replies.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace std::chrono_literals;

namespace fdtest {

namespace {

/// Reply data of the identity request: FUN at 51..58 and FiN at 60..67.
Bytes identityData(const std::string& fun, const std::string& fin) {
    Bytes d(70, '.');
    std::copy_n(fun.begin(), std::min<std::size_t>(8, fun.size()), d.begin() + 51);
    std::copy_n(fin.begin(), std::min<std::size_t>(8, fin.size()), d.begin() + 60);
    return d;
}

/// Payload of a line reply: the content and the CR after it.
Bytes linePayload(const std::string& content) {
    Bytes p = devsim::bytesOf(content);
    p.push_back('\r');
    return p;
}

} // namespace

FakeLink::Responder FakeDevice::responder() {
    return [this](const Bytes& request) -> std::vector<Chunk> {
        const std::string label = requestLabel(request);
        received.push_back(label);
        if (onRequest) {
            onRequest(label);
        }
        if (silent.count(label)) {
            return {};
        }
        Bytes reply;
        if (label == "CMD 5A") {
            reply = devsim::framedReply(request[2], 0x5A, identityData(FUN, FiN));
        } else if (label == "CMD 3E") {
            reply = devsim::framedReply(request[2], 0x3E, devsim::bytesOf(date + " 10:11:12"));
        } else if (label == "CMD 41") {
            std::string data;
            for (const auto& r : records) {
                data += r + ";";
            }
            reply = devsim::framedReply(request[2], 0x41, devsim::bytesOf(data));
        } else if (label == "0D fbdata") {
            reply = devsim::lineReply("OK", linePayload(dump));
        } else if (label == "0D GET par 1nraurl") {
            reply = devsim::lineReply("OK", linePayload(url));
        } else if (label.starts_with("0D ")) {
            reply = devsim::lineReply("OK", linePayload("OK"));
        } else if (label.starts_with("1b ")) {
            reply = devsim::escapeReply(request[2], devsim::bytesOf("OK"));
        } else {
            return {};
        }
        return at(20ms, reply);
    };
}

ErrorBoxes::ErrorBoxes() {
    // Runs inside the box's own event loop.
    connect(&timer_, &QTimer::timeout, this, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        if (box->property("fdtest.seen").toBool()) {
            ++forced; // the key did not reach it
            box->done(QMessageBox::Ok);
            return;
        }
        box->setProperty("fdtest.seen", true);
        if (box->icon() == QMessageBox::Critical) {
            texts.append(box->text());
        } else {
            ++others;
        }
        if (const QCursor* c = QGuiApplication::overrideCursor();
            c && c->shape() == Qt::WaitCursor) {
            busyCursorWithBox = true;
        }
        QTest::keyClick(box, Qt::Key_Escape);
    });
    timer_.start(5);
}

WindowRig::WindowRig(QStringList portNames, std::u16string url) : ports(std::move(portNames)) {
    auto ownedClock = std::make_unique<VirtualClock>();
    auto ownedLink = std::make_unique<FakeLink>(*ownedClock);
    clock = ownedClock.get();
    link = ownedLink.get();
    link->responder = [this, reply = device.responder()](const Bytes& request) {
        restartEnabledAtWrite_.push_back(!window || window->SpeedButton1->isEnabled());
        return reply(request);
    };
    window = std::make_unique<TAPP>(fd::DeviceSettings{std::move(url), kAccessCode},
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
            if (write < restartEnabledAtWrite_.size() && !restartEnabledAtWrite_[write]) {
                label += " (disabled)";
            }
            ++write;
            out.push_back(label);
            break;
        }
        case Event::Kind::Sleep:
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
    clock->events.clear();
    restartEnabledAtWrite_.clear();
    device.received.clear();
}

} // namespace fdtest

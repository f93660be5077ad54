#include "forms/main.h"

#include "core/error.h"
#include "core/status.h"
#include "toolkit/first_show.h"
#include "toolkit/window_look.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <span>
#include <utility>

TAPP* APPl = nullptr;

namespace {

using namespace std::chrono_literals;

// Monitoring checks, sent with Send0D.
constexpr std::u16string_view fb = u"fbdata";
constexpr std::u16string_view nr = u"GET par 1nraurl";

// Restart sequence, sent with SendCmd1b.
constexpr std::u16string_view ping111 = u"ping 111";
constexpr std::u16string_view info1 = u"info MOD VER FDIN FMIN";
constexpr std::u16string_view pr = u"ping reboot";
constexpr std::u16string_view rbt = u"reboot";
constexpr std::u16string_view png = u"ping";
constexpr std::u16string_view info2 = u"info SN VER HW";

constexpr fd::milliseconds kRebootPause = 6000ms;
constexpr fd::milliseconds kBackPause = 3000ms;

/// FUN and FiN are 8-bit texts in the system's code page.
QString deviceText(const std::string& bytes) {
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
#else
    const std::u16string text = fd::decodeCp1251(bytes);
    return QString::fromStdU16String(text);
#endif
}

/// Enables a button when it goes out of scope, whatever way the scope is left.
class EnableOnExit {
public:
    explicit EnableOnExit(QWidget* w) : w_(w) {}
    ~EnableOnExit() { w_->setEnabled(true); }
    EnableOnExit(const EnableOnExit&) = delete;
    EnableOnExit& operator=(const EnableOnExit&) = delete;

private:
    QWidget* w_;
};

} // namespace

TAPP::TAPP(fd::DeviceSettings settings, std::unique_ptr<fd::SerialLink> link,
           std::unique_ptr<fd::Clock> clock, PortLister ports, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)), ports_(std::move(ports)),
      clock_(std::move(clock)), ComPort1(std::move(link)), busy_(new tk::Busy(this)) {
    APPl = this;
    setObjectName(QStringLiteral("APP"));
    setWindowTitle(QStringLiteral("App"));
    tk::applyWindowLook(this, {750, 500});

    ComboBox1 = new tk::ComboBox(this);
    ComboBox1->setEditText(QStringLiteral("Порт"));
    SpeedButton3 = new tk::SpeedButton(QStringLiteral("Open"), this);
    SpeedButton2 = new tk::SpeedButton(QStringLiteral("Онлайн"), this);
    SpeedButton2->setEnabled(false);
    SpeedButton1 = new tk::SpeedButton(QStringLiteral("Рестарт"), this);
    Label1 = new QLabel(QStringLiteral("Номер"), this);
    Label2 = new QLabel(QStringLiteral("Оборот"), this);
    Label3 = new QLabel(QStringLiteral("Последно изпратен"), this);
    using Size = tk::StaticText::Size;
    StaticText1 = new tk::StaticText({}, Qt::AlignHCenter, Size::Fixed, this);
    StaticText2 = new tk::StaticText({}, Qt::AlignRight, Size::Fixed, this);
    StaticText3 = new tk::StaticText({}, Qt::AlignRight, Size::Fixed, this);
    StaticText4 =
        new tk::StaticText(QStringLiteral("StaticText4"), Qt::AlignLeft, Size::ToText, this);

    const auto place = [](QWidget* w, const char* name, QRect geometry) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(geometry);
    };
    place(ComboBox1, "ComboBox1", {24, 8, 73, 21});
    place(SpeedButton3, "SpeedButton3", {103, 8, 90, 33});
    place(SpeedButton2, "SpeedButton2", {199, 8, 111, 33});
    place(SpeedButton1, "SpeedButton1", {316, 8, 105, 33});
    place(Label1, "Label1", {440, 1, 31, 13});
    place(Label2, "Label2", {535, 1, 38, 13});
    place(Label3, "Label3", {629, 1, 99, 13});
    place(StaticText1, "StaticText1", {440, 27, 89, 14});
    place(StaticText2, "StaticText2", {535, 27, 88, 21});
    place(StaticText3, "StaticText3", {629, 27, 95, 21});
    // The headings' sizes are those of their text in Tahoma; where the fallback font is
    // wider they grow rather than cut the heading off.
    for (QLabel* heading : {Label1, Label2, Label3}) {
        heading->resize(heading->size().expandedTo(heading->sizeHint()));
    }
    StaticText4->setObjectName(QStringLiteral("StaticText4"));
    StaticText4->move(24, 64);

    ComPort1->AfterOpen = [this] { ComPort1AfterOpen(); };
    ComPort1->AfterClose = [this] { ComPort1AfterClose(); };

    connect(SpeedButton3, &QToolButton::clicked, this,
            [this] { busy_->run([this] { SpeedButton3Click(); }); });
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { busy_->run([this] { SpeedButton1Click(); }); });
    tk::onFirstShow(this, [this] { busy_->run([this] { FormActivate(); }); });
}

TAPP::~TAPP() {
    // The controls are about to go; the link must not run the handlers that fill them.
    ComPort1->AfterOpen = nullptr;
    ComPort1->AfterClose = nullptr;
    try {
        ComPort1->Close();
    } catch (...) {
        // Released and marked closed whatever the failure; nobody is left to tell.
    }
    if (APPl == this) {
        APPl = nullptr;
    }
}

// ---- Window and port handling -----------------------------------------------------------

void TAPP::FormActivate() {
    const QStringList names = ports_();
    ComboBox1->clearItems();
    for (const QString& name : names) {
        ComboBox1->appendItem(name);
    }
    ComboBox1->setSorted(true);
    // The combo holds the focus with its whole text selected; the first port takes its place.
    ComboBox1->setFocus(Qt::ActiveWindowFocusReason);
    ComboBox1->lineEdit()->selectAll();
    ComboBox1->replaceSelectedText(ComboBox1->item(0));
    ComboBox1->selectItem(0);
    // Selected even when the window manager activates the window only after this ran: the
    // selection is what the buttons take.
    ComboBox1->lineEdit()->selectAll();
}

void TAPP::FormClose() {
    if (ComPort1->Connected()) {
        ComPort1->Close();
    }
}

void TAPP::closeEvent(QCloseEvent* event) {
    if (busy_->deferClose()) {
        event->ignore();
        return;
    }
    busy_->run([this] { FormClose(); });
    QDialog::closeEvent(event);
}

void TAPP::keyPressEvent(QKeyEvent* event) {
    // Escape does not close this window; only its close box does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TAPP::SpeedButton3Click() {
    const QString port = ComboBox1->selectedText();
    if (port.isEmpty()) {
        return;
    }
    ComPort1->SetPort(port.toStdString());
    if (ComPort1->Connected()) {
        ComPort1->Close();
    } else {
        ComPort1->Open();
    }
}

void TAPP::ComPort1AfterOpen() {
    SpeedButton3->setText(QStringLiteral("Close"));
    SpeedButton2->setEnabled(true);
    statusQuery();
}

void TAPP::ComPort1AfterClose() {
    SpeedButton2->setEnabled(false);
    SpeedButton3->setText(QStringLiteral("Open"));
    StaticText1->setText({});
    StaticText2->setText({});
    StaticText3->setText({});
}

// ---- Status query and monitoring checks -------------------------------------------------

void TAPP::statusQuery() {
    fd::tbuff& buffer = state_.buffer;

    if (SendCMD(fd::readFU, buffer) != 0) {
        fd::Identity id = fd::identityFrom(buffer);
        state_.FUN = std::move(id.FUN);
        state_.FiN = std::move(id.FiN);
        StaticText1->setText(deviceText(state_.FUN));
        StaticText2->setText(deviceText(state_.FiN));
    }

    if (SendCMD(fd::readDT, buffer) != 0) {
        // An invalid date ends the query here, with the error shown.
        state_.FuDate = fd::deviceDate(std::span<const std::uint8_t>(buffer).first(8));
    }

    if (SendCMD(fd::readvt, buffer) != 0) {
        if (const auto total = fd::turnoverTotal(buffer)) {
            StaticText2->setText(QString::fromStdString(fd::formatTotal(*total)));
        }
    }

    monitoringChecks();
}

void TAPP::monitoringChecks() {
    fd::tbuff& buffer = state_.buffer;

    const std::uint16_t dumpLength = Send0D(fb, buffer);
    if (dumpLength != fd::kLineFailed) {
        const std::size_t n = std::min<std::size_t>(dumpLength, buffer.size());
        if (const auto doc = fd::lastSentDoc(std::span<const std::uint8_t>(buffer).first(n))) {
            StaticText3->setText(
                QString::fromLatin1(doc->data(), static_cast<qsizetype>(doc->size())));
        }
    }

    const std::uint16_t urlLength = Send0D(nr, buffer);
    const bool online =
        urlLength != fd::kLineFailed &&
        fd::addressMatches(state_.lead, buffer, urlLength, settings_.MonitorServerUrl);
    SpeedButton2->setText(online ? QStringLiteral("Онлайн") : QStringLiteral("Офлайн"));
}

// ---- Restart sequence -------------------------------------------------------------------

void TAPP::SpeedButton1Click() {
    fd::tbuff& buffer = state_.buffer;

    if (!ComPort1->Connected()) {
        ComPort1->SetPort(ComboBox1->selectedText().toStdString());
        ComPort1->Open(); // runs the status query
    }
    Send0D(settings_.ServiceAccessCode, buffer);
    SendCmd1b(ping111, buffer);
    SendCmd1b(info1, buffer);
    SendCmd1b(pr, buffer);
    SendCmd1b(rbt, buffer);

    SpeedButton1->setEnabled(false);
    {
        const EnableOnExit enable(SpeedButton1);
        clock_->Sleep(kRebootPause);
        SendCmd1b(pr, buffer);
        clock_->Sleep(kBackPause);
        SendCmd1b(pr, buffer);
        SendCmd1b(png, buffer);
        SendCMD(fd::readFU, buffer);
        SendCmd1b(info2, buffer);
    }

    ComPort1->Close();
    ComPort1->Open(); // the status query afresh
}

// ---- Exchanges --------------------------------------------------------------------------

std::uint8_t TAPP::SendCMD(std::u16string_view tmpl, fd::tbuff& buffer) {
    return fd::SendCMD(device(), tmpl, buffer);
}

std::uint16_t TAPP::Send0D(std::u16string_view command, fd::tbuff& buffer) {
    return fd::Send0D(device(), command, buffer);
}

std::uint16_t TAPP::SendCmd1b(std::u16string_view command, fd::tbuff& buffer) {
    return fd::SendCmd1b(device(), command, buffer);
}

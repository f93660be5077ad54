// TAPP, the operator window: port field, open/close toggle, status query, restart sequence.
#include "forms/main.h"

#include "core/error.h"
#include "core/restart.h"
#include "core/status_fields.h"
#include "core/status_query.h"
#include "platform/device_text.h"
#include "toolkit/first_show.h"
#include "toolkit/window_look.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <variant>

TAPP* APPl = nullptr;

namespace {

using namespace std::chrono_literals;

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

/// Sets the text of a static text or a button.
template <typename Control> std::function<void(const QString&)> textOf(Control* control) {
    return [control](const QString& text) { control->setText(text); };
}

/// A flag's word as the window shows it, in the program's language (the field's words are
/// those of fdlink-query's lines, which stay as they are).
QString shownWord(const fd::StatusField& field, bool flag) {
    return QCoreApplication::translate(fd::kShownContext, field.shownWords[flag ? 1 : 0]);
}

/// What the window shows of a field: its text, right-aligned in the field's width; where
/// its step ran and found nothing, the field's unread word, if it has one. Empty: the
/// control keeps its text.
std::optional<QString> shownText(const fd::StatusField& field, const fd::StatusReport& report) {
    const std::optional<fd::FieldValue> value = fd::fieldValue(field, report);
    if (value && std::holds_alternative<bool>(*value)) {
        return shownWord(field, std::get<bool>(*value));
    }
    if (value) {
        const std::string text = fd::fieldText(field, *value, fd::deviceTextUtf8);
        return QString::fromStdString(text).rightJustified(static_cast<qsizetype>(field.width));
    }
    if (report.outcome(field.step) == fd::StepOutcome::Skipped && field.shownUnread != nullptr) {
        return QCoreApplication::translate(fd::kShownContext, field.shownUnread);
    }
    return std::nullopt;
}

} // namespace

TAPP::TAPP(fd::DeviceSettings settings, std::unique_ptr<fd::SerialLink> link,
           std::unique_ptr<fd::Clock> clock, PortLister ports, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)), ports_(std::move(ports)),
      clock_(std::move(clock)), ComPort1(std::move(link)), busy_(new tk::Busy(this)) {
    APPl = this;
    setObjectName(QStringLiteral("APP"));
    //: The operator window's title, shown as it is in every language.
    setWindowTitle(tr("App"));
    tk::applyWindowLook(this, {750, 500});

    ComboBox1 = new tk::ComboBox(this);
    //: The port field's text until the ports are listed.
    ComboBox1->setEditText(tr("Port"));
    //: The toggle's caption while the link is closed, shown as it is in every language.
    SpeedButton3 = new tk::SpeedButton(tr("Open"), this);
    SpeedButton2 = new tk::SpeedButton(shownWord(fd::statusField("online"), true), this);
    SpeedButton2->setEnabled(false);
    SpeedButton1 = new tk::SpeedButton(tr("Restart"), this);
    Label1 = new QLabel(tr("Number"), this);
    Label2 = new QLabel(tr("Turnover"), this);
    //: The heading of the number of the last document sent to the monitoring server.
    Label3 = new QLabel(tr("Last sent"), this);
    using Size = tk::StaticText::Size;
    StaticText1 = new tk::StaticText({}, Qt::AlignHCenter, Size::Fixed, this);
    StaticText2 = new tk::StaticText({}, Qt::AlignRight, Size::Fixed, this);
    StaticText3 = new tk::StaticText({}, Qt::AlignRight, Size::Fixed, this);
    //: The name of a text that nothing writes, shown as it is in every language.
    StaticText4 = new tk::StaticText(tr("StaticText4"), Qt::AlignLeft, Size::ToText, this);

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

    // What a screen reader says beside the captions and values.
    SpeedButton3->setAccessibleDescription(
        tr("Opens or closes the link to the device on the chosen port"));
    SpeedButton2->setAccessibleDescription(
        tr("Shows whether the device is set to the monitoring server"));
    SpeedButton1->setAccessibleDescription(
        tr("Restarts the service part of the device and opens the link again"));
    StaticText1->setHeading(Label1);
    StaticText2->setHeading(Label2);
    StaticText3->setHeading(Label3);

    fieldViews_ = {
        {&fd::statusField("number"), textOf(StaticText1)},
        {&fd::statusField("fin"), textOf(StaticText2)},
        {&fd::statusField("total"), textOf(StaticText2)},
        {&fd::statusField("lastSentDoc"), textOf(StaticText3)},
        {&fd::statusField("online"), textOf(SpeedButton2)},
    };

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
    //: The toggle's caption while the link is open, shown as it is in every language.
    SpeedButton3->setText(tr("Close"));
    SpeedButton2->setEnabled(true);
    statusQuery();
}

void TAPP::ComPort1AfterClose() {
    SpeedButton2->setEnabled(false);
    SpeedButton3->setText(tr("Open"));
    StaticText1->setText({});
    StaticText2->setText({});
    StaticText3->setText({});
}

// ---- Status query and monitoring checks -------------------------------------------------

void TAPP::statusQuery() {
    const fd::StatusReport report = fd::queryStatus(device(), settings_.MonitorServerUrl);
    // What the steps before an error read is shown as well; the steps after it did not run.
    for (const FieldView& view : fieldViews_) {
        if (const auto text = shownText(*view.field, report)) {
            view.show(*text);
        }
    }
    if (report.error) {
        throw fd::Error(*report.error);
    }
}

// ---- Restart sequence -------------------------------------------------------------------

void TAPP::SpeedButton1Click() {
    // Disabled through the pauses; enabled again on every way out of the sequence.
    const EnableOnExit enable(SpeedButton1);
    fd::runRestart(device(), settings_.ServiceAccessCode, ComboBox1->selectedText().toStdString(),
                   [this](fd::RestartStep step) {
                       if (step == fd::RestartStep::WaitReboot) {
                           SpeedButton1->setEnabled(false);
                       } else if (step == fd::RestartStep::Reopen) {
                           SpeedButton1->setEnabled(true);
                       }
                   });
}

// The operator window on the scripted device: controls, port list, the open/close toggle,
// the status query and monitoring checks, the restart sequence, and how the window behaves
// while a handler runs.
#include "core/error.h"
#include "devsim/replies.h"
#include "language/catalogues.h"
#include "support/modal_watcher.h"
#include "support/window_rig.h"
#include "toolkit/error_box.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QTest>
#include <map>

using namespace fdtest;
using namespace std::chrono_literals;

namespace {

// Turns the rig's std::string lists into a QStringList, so that QCOMPARE can set them against
// literals and, on a mismatch, print the first index that differs.
QStringList toQ(const std::vector<std::string>& v) {
    QStringList out;
    for (const auto& s : v) {
        out.append(QString::fromStdString(s));
    }
    return out;
}

QStringList itemsOf(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) {
        out.append(c->itemText(i));
    }
    return out;
}

// The five requests the tests expect after a successful open, in this order. skippedSteps also
// uses the list as the set of requests to silence.
const QStringList kQuery = {"CMD 5A", "CMD 3E", "CMD 41", "0D fbdata", "0D GET par 1nraurl"};

/// The device's name of the command a query request asks.
std::string commandOf(const QString& label) {
    // The keys are requestLabel texts, the values are command names for SimDevice::fault. at()
    // throws std::out_of_range for a label that is not a key, so a mistyped row fails instead of
    // leaving the device answering.
    static const std::map<QString, std::string> names = {{"CMD 5A", "readFU"},
                                                         {"CMD 3E", "readDT"},
                                                         {"CMD 41", "readvt"},
                                                         {"0D fbdata", "fbdata"},
                                                         {"0D GET par 1nraurl", "nraurl"}};
    return names.at(label);
}

/// Makes the device give no reply to the request.
void silence(SimDevice& device, const QString& label) {
    device.fault(commandOf(label), {devsim::FaultKind::Silent});
}

/// Sets the default locale for the scope.
struct LocaleScope {
    explicit LocaleScope(const QLocale& l) { QLocale::setDefault(l); }
    ~LocaleScope() { QLocale::setDefault(saved); }
    // A default-constructed QLocale is a copy of the current default, and members are built before
    // the constructor body calls setDefault(l). So this holds the locale from before the scope,
    // which the destructor puts back.
    QLocale saved;
};

/// Posts a click on w, to be delivered whenever the event loop next runs.
void postClick(QWidget* w) {
    // The centre of the widget, in its own coordinates and on the screen, since a mouse event
    // carries both. A 90 by 33 button gives (45, 16.5).
    const QPointF pos = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(pos);
    // The event queue owns posted events.
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, pos, global,
                                                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    // A push button clicks on release, so the press alone would not be enough. The second button
    // argument is the state after the event: left held after the press, none after the release.
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, pos, global,
                                                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Queues a key press and release. The text is what a line edit inserts, so a caller has to pass it
// along with the key code: Qt::Key_X with "x" types a small x.
void postKey(QWidget* w, Qt::Key key, const QString& text) {
    QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

} // namespace

// Tests TAPP through WindowRig: a slot sets up the simulated device, shows the window, clicks, and
// compares the history, the received requests and the texts on the window. A slot whose name ends
// in _data fills a table, and Qt Test runs the slot it belongs to once per row. Each test that
// needs the window builds its own rig, so faults and history do not carry over; the language and
// the default locale belong to the whole process.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // In the programs' default language, as a program without --lang or a setting runs.
    void initTestCase() { fd::lang::install(fd::kDefaultLanguage); }
    void window();
    void controls_data();
    void controls();
    void accessibility_data();
    void accessibility();
    void errorBoxShowsTextLiterally_data();
    void errorBoxShowsTextLiterally();

    void portList_data();
    void portList();
    void openUsesSelectedPart_data();
    void openUsesSelectedPart();
    void openFillsFieldsAndCloseEmptiesThem();
    void toggleWithAnotherPortSelected();
    void openError();

    void skippedSteps_data();
    void skippedSteps();
    void deviceDate_data();
    void deviceDate();
    void turnover_data();
    void turnover();
    void identityInTheCodePage();
    void aShortReplyShowsNothingOfAnEarlierOne();
    void deviceTextIsShownLiterally();
    void indicator_data();
    void indicator();
    void linkErrorInTheQueryLeavesTheLinkOpen();
    void linkErrorShowsWhatTheStepsBeforeItRead_data();
    void linkErrorShowsWhatTheStepsBeforeItRead();

    void restartOrder_data();
    void restartOrder();
    void restartErrors_data();
    void restartErrors();

    void inputDroppedWhileRunning_data();
    void inputDroppedWhileRunning();
    void closeDeferred_data();
    void closeDeferred();
};

// ---- Window and controls ----------------------------------------------------------------

void WindowTest::window() {
    WindowRig rig;
    TAPP* w = rig.window.get();
    // APPl is a global that follows the life of the window: set once the rig has built it, null
    // again after the reset below.
    QCOMPARE(APPl, w);
    QCOMPARE(w->objectName(), QString("APP"));
    QCOMPARE(w->windowTitle(), QString("App"));
    QCOMPARE(w->size(), QSize(750, 500));
    // Equal minimum and maximum sizes keep the operator from resizing the window, whose controls
    // sit at fixed positions.
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QCOMPARE(w->font().family(), QString("Tahoma"));
    QCOMPARE(w->font().pixelSize(), 11);
    QCOMPARE(w->palette().color(QPalette::Window), w->palette().color(QPalette::Button));
    for (QWidget* b :
         {static_cast<QWidget*>(w->SpeedButton1), static_cast<QWidget*>(w->SpeedButton2),
          static_cast<QWidget*>(w->SpeedButton3)}) {
        // A button that took the focus on a click would pull it from the combo box, whose selected
        // text names the port to open.
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
    }
    // Sized to its text, where it was put.
    QCOMPARE(w->StaticText4->text(), QString("StaticText4"));
    QCOMPARE(w->StaticText4->pos(), QPoint(24, 64));
    QCOMPARE(w->StaticText4->size(), w->StaticText4->sizeHint());
    QCOMPARE(w->link().Connected(), false);
    // Destroys the window before the rig goes out of scope, to see APPl cleared. The rig's
    // destructor resets the same pointer again, which does nothing on an empty one.
    rig.window.reset();
    QCOMPARE(APPl, nullptr);
}

void WindowTest::controls_data() {
    // Each row is named after a control's objectName, which controls() passes to findChild; a
    // renamed control fails there at QVERIFY. The texts are those of the default language that
    // initTestCase installs.
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("alignment");
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    // A filler for the combo box and the buttons: controls() compares the alignment for labels
    // alone.
    const int none = 0;
    QTest::newRow("ComboBox1") << QRect(24, 8, 73, 21) << "Порт" << true << none;
    QTest::newRow("SpeedButton3") << QRect(103, 8, 90, 33) << "Open" << true << none;
    QTest::newRow("SpeedButton2") << QRect(199, 8, 111, 33) << "Онлайн" << false << none;
    QTest::newRow("SpeedButton1") << QRect(316, 8, 105, 33) << "Рестарт" << true << none;
    QTest::newRow("Label1") << QRect(440, 1, 31, 13) << "Номер" << true << left;
    QTest::newRow("Label2") << QRect(535, 1, 38, 13) << "Оборот" << true << left;
    QTest::newRow("Label3") << QRect(629, 1, 99, 13) << "Последно изпратен" << true << left;
    QTest::newRow("StaticText1") << QRect(440, 27, 89, 14) << "" << true
                                 << int(Qt::AlignHCenter | Qt::AlignTop);
    QTest::newRow("StaticText2") << QRect(535, 27, 88, 21) << "" << true
                                 << int(Qt::AlignRight | Qt::AlignTop);
    QTest::newRow("StaticText3") << QRect(629, 27, 95, 21) << "" << true
                                 << int(Qt::AlignRight | Qt::AlignTop);
}

void WindowTest::controls() {
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(int, alignment);
    WindowRig rig;
    auto* w = rig.window->findChild<QWidget*>(QTest::currentDataTag());
    QVERIFY(w);
    // tk::StaticText is a QLabel too, so it has to be picked out first: value fields, buttons and
    // the combo box must have the exact rectangle, while plain headings go to the other branch.
    if (qobject_cast<tk::StaticText*>(w) || !qobject_cast<QLabel*>(w)) {
        QCOMPARE(w->geometry(), geometry);
    } else {
        // A heading is never cut off: at least its size, more where the font is wider.
        QCOMPARE(w->pos(), geometry.topLeft());
        // expandedTo takes the larger value in each direction. Label1 is given 31 by 13: with a
        // size hint of 40 by 13 the expected size is 40 by 13, with a hint of 28 by 13 it stays 31
        // by 13.
        QCOMPARE(w->size(), geometry.size().expandedTo(w->sizeHint()));
    }
    QCOMPARE(w->isEnabled(), enabled);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QCOMPARE(combo->currentText(), text);
        QCOMPARE(combo->count(), 0);
        QVERIFY(combo->isEditable());
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        QCOMPARE(button->text(), text);
    } else {
        auto* label = qobject_cast<QLabel*>(w);
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        QCOMPARE(int(label->alignment()), alignment);
    }
}

void WindowTest::accessibility_data() {
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("first"); // the name at first
    QTest::addColumn<QString>("name");  // with the link open
    // Object name of the QLabel that labels the field, or empty for a control that must have no
    // label relation.
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("description");
    const int text = QAccessible::StaticText;
    const int button = QAccessible::Button;
    // For a value field the description is the text of its heading, so accessibility() uses that
    // column twice: for the description of the field and for the name of the heading.
    QTest::newRow("StaticText1") << text << ""
                                 << "DT123456"
                                 << "Label1"
                                 << "Номер";
    QTest::newRow("StaticText2") << text << ""
                                 << "   1235.00"
                                 << "Label2"
                                 << "Оборот";
    QTest::newRow("StaticText3") << text << ""
                                 << "1234"
                                 << "Label3"
                                 << "Последно изпратен";
    QTest::newRow("SpeedButton3") << button << "Open"
                                  << "Close"
                                  << ""
                                  << "Отваря или затваря връзката с устройството по избрания порт";
    QTest::newRow("SpeedButton2")
        << button << "Онлайн"
        << "Онлайн"
        << ""
        << "Показва дали устройството е настроено към сървъра за наблюдение";
    QTest::newRow("SpeedButton1")
        << button << "Рестарт"
        << "Рестарт"
        << ""
        << "Рестартира сервизната част на устройството и отваря връзката отново";
}

void WindowTest::accessibility() {
    QFETCH(int, role);
    QFETCH(QString, first);
    QFETCH(QString, name);
    QFETCH(QString, heading);
    QFETCH(QString, description);
    WindowRig rig;
    QVERIFY(rig.show());
    auto* w = rig.window->findChild<QWidget*>(QTest::currentDataTag());
    QVERIFY(w);
    // Asked for once, before the link opens, and read again after it: the name must follow the
    // current text of the control.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    // An empty value field is read as empty, not as its heading.
    QCOMPARE(iface->text(QAccessible::Name), first);
    rig.clickOpen();
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Description), description);

    const auto labels = iface->relations(QAccessible::Label);
    if (heading.isEmpty()) {
        QCOMPARE(labels.size(), 0);
        return;
    }
    // Labelled by its heading, and the heading labels it: a reader can go either way.
    auto* label = rig.window->findChild<QLabel*>(heading);
    QVERIFY(label);
    QAccessibleInterface* headingIface = QAccessible::queryAccessibleInterface(label);
    QCOMPARE(labels.size(), 1);
    // A relation is a pair whose first part is the other object's interface. Qt keeps one
    // interface per object, so the pointers can be compared.
    QCOMPARE(labels[0].first, headingIface);
    const auto labelled = headingIface->relations(QAccessible::Labelled);
    QCOMPARE(labelled.size(), 1);
    QCOMPARE(labelled[0].first, iface);
    QCOMPARE(headingIface->text(QAccessible::Name), description);
    QCOMPARE(int(headingIface->role()), int(QAccessible::StaticText));
}

void WindowTest::errorBoxShowsTextLiterally_data() {
    // Drawn as rich text, the first message would lose its tags, the entity would shrink to a bare
    // ampersand and the break tag would start a new line. The plain message is there for
    // comparison.
    QTest::addColumn<QString>("message");
    QTest::newRow("markup") << "<b>x</b> (Error: 5)";
    QTest::newRow("a path with an entity") << "Cannot open /tmp/<i>a</i>/Temp&amp;.db";
    QTest::newRow("line break tag") << "first<br>second";
    QTest::newRow("plain") << "Unable to open com port (Error: 2)";
}

void WindowTest::errorBoxShowsTextLiterally() {
    QFETCH(QString, message);
    QWidget parent;
    // What the box looked like, copied while it is open. The defaults NoIcon, AutoText and false
    // differ from the expected values, so a part that was not filled in fails its comparison.
    struct Shown {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        Qt::TextFormat format = Qt::AutoText;
        QString spoken; // the accessible name of the text in the box
        bool closedByEscape = false;
    };
    std::vector<Shown> shown;
    // The watcher's timer fires inside the modal loop of showErrorBox, so this runs while that
    // call is still waiting. BoxCatcher keeps neither the label's text format nor its title and
    // buttons as such, hence a handler of its own here.
    fdtest::ModalWatcher watcher(true, [&](QWidget* modal) {
        auto* box = static_cast<QMessageBox*>(modal);
        Shown s;
        s.icon = box->icon();
        s.title = box->windowTitle();
        s.text = box->text();
        s.buttons = box->standardButtons();
        // The object name Qt gives the message label inside a QMessageBox. If no such label is
        // found, format stays AutoText and spoken stays empty, and the comparisons below fail.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            s.format = label->textFormat();
            s.spoken = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        }
        QTest::keyClick(box, Qt::Key_Escape);
        s.closedByEscape = !box->isVisible();
        if (!s.closedByEscape) {
            // Ends the modal loop from the code when Escape did not; the test then fails at
            // closedByEscape instead of hanging.
            box->done(QMessageBox::Ok);
        }
        shown.push_back(s);
    });
    tk::showErrorBox(&parent, message);
    QCOMPARE(shown.size(), std::size_t(1));
    const Shown& s = shown[0];
    QCOMPARE(s.icon, QMessageBox::Critical);
    QCOMPARE(s.title, QGuiApplication::applicationDisplayName());
    QCOMPARE(s.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(s.text, message);
    // What a screen reader reads from the box, and the way it is drawn: the characters.
    QCOMPARE(s.spoken, message);
    QCOMPARE(s.format, Qt::PlainText);
    QVERIFY(s.closedByEscape);
}

// ---- Port list and the toggle -----------------------------------------------------------

void WindowTest::portList_data() {
    // The column field is the text expected in the edit field once the window is shown: the first
    // of the sorted items, or nothing without ports.
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("field");
    QTest::newRow("no ports") << QStringList{} << QStringList{} << "";
    QTest::newRow("one port") << QStringList{"ttyS0"} << QStringList{"ttyS0"} << "ttyS0";
    // Names are compared character by character, not by number: COM10 and COM2 first differ at 1
    // against 2, so COM10 goes first. With case ignored com1 is the beginning of COM10 and so goes
    // before it.
    QTest::newRow("COM10 before COM2, case ignored")
        << QStringList{"COM3", "COM10", "com1", "COM2"}
        << QStringList{"com1", "COM10", "COM2", "COM3"} << "com1";
    QTest::newRow("system names") << QStringList{"ttyUSB0", "ttyS1", "ttyACM0", "ttyS0"}
                                  << QStringList{"ttyACM0", "ttyS0", "ttyS1", "ttyUSB0"}
                                  << "ttyACM0";
}

void WindowTest::portList() {
    QFETCH(QStringList, ports);
    QFETCH(QStringList, items);
    QFETCH(QString, field);
    WindowRig rig(ports);
    QVERIFY(rig.show());
    tk::ComboBox* combo = rig.window->ComboBox1;
    QCOMPARE(itemsOf(combo), items);
    QCOMPARE(combo->currentText(), field);
    // The whole name is selected from the start, so the first click on the toggle already has a
    // port to open.
    QCOMPARE(combo->selectedText(), field);
    QVERIFY(combo->hasFocus());

    // Built once: neither showing the window again nor a port that came since changes it.
    rig.ports.append("ttyNEW");
    rig.window->hide();
    rig.window->show();
    QApplication::setActiveWindow(rig.window.get());
    // Gives the event loop time to deliver the activation; without it the checks below could pass
    // simply because nothing had run yet.
    QTest::qWait(10);
    QCOMPARE(rig.listed, 1);
    QCOMPARE(itemsOf(combo), items);

    // The toggle opens what is selected, and without ports there is nothing to open.
    combo->lineEdit()->setSelection(0, static_cast<int>(field.size()));
    rig.clickOpen();
    // Without ports the field is empty, setSelection(0, 0) selects nothing, and the click must
    // leave the link closed without an error box.
    QCOMPARE(rig.link->Connected(), !field.isEmpty());
    QCOMPARE(rig.boxes.texts, QStringList{});
}

void WindowTest::openUsesSelectedPart_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("port"); // empty: nothing is opened
    QTest::newRow("whole name") << "ttyS0" << 0 << 5 << "ttyS0";
    QTest::newRow("typed path as it stands") << "/dev/pts/3" << 0 << 10 << "/dev/pts/3";
    // Seven characters from the start of ttyUSB10 are ttyUSB1, another plausible port name, so
    // opening the whole field would show up here.
    QTest::newRow("first part") << "ttyUSB10" << 0 << 7 << "ttyUSB1";
    QTest::newRow("middle part") << "xCOM3x" << 1 << 4 << "COM3";
    // A negative length selects to the left of the start: five characters back from position 5
    // cover positions 0 to 4, ttyS1.
    QTest::newRow("selected backwards") << "ttyS12" << 5 << -5 << "ttyS1";
    QTest::newRow("nothing selected") << "ttyS0" << 5 << 0 << "";
}

void WindowTest::openUsesSelectedPart() {
    QFETCH(QString, field);
    QFETCH(int, from);
    QFETCH(int, length);
    QFETCH(QString, port);
    WindowRig rig;
    QVERIFY(rig.show());
    rig.selectInCombo(field, from, length);
    const QString selected = rig.window->ComboBox1->selectedText();
    rig.clickOpen();
    if (port.isEmpty()) {
        // An empty history means that the link was neither opened nor written to.
        QCOMPARE(toQ(rig.history()), QStringList{});
        QCOMPARE(rig.window->SpeedButton3->text(), QString("Open"));
    } else {
        // value(0) gives an empty string for an empty list, so a click that opened nothing fails
        // the comparison rather than reading past the end.
        QCOMPARE(toQ(rig.history()).value(0), "open " + port);
        QCOMPARE(rig.window->SpeedButton3->text(), QString("Close"));
    }
    // The button took neither the focus nor the selection.
    QVERIFY(rig.window->ComboBox1->hasFocus());
    QCOMPARE(rig.window->ComboBox1->currentText(), field);
    QCOMPARE(rig.window->ComboBox1->selectedText(), selected);
}

void WindowTest::openFillsFieldsAndCloseEmptiesThem() {
    WindowRig rig;
    QVERIFY(rig.show());
    TAPP* w = rig.window.get();
    rig.clickOpen();
    QCOMPARE(toQ(rig.history()), QStringList{"open ttyS0"} + kQuery);
    QCOMPARE(w->SpeedButton3->text(), QString("Close"));
    QCOMPARE(w->StaticText1->text(), QString("DT123456"));
    // The turnover is shown ten characters wide, filled with spaces on the left: three spaces and
    // the seven characters of 1235.00.
    QCOMPARE(w->StaticText2->text(), QString("   1235.00"));
    QCOMPARE(w->StaticText3->text(), QString("1234"));
    QCOMPARE(w->SpeedButton2->text(), QString("Онлайн"));
    QVERIFY(w->SpeedButton2->isEnabled());
    // The exchange state keeps what the query read, also the date, which has no field on the
    // window.
    QCOMPARE(w->exchangeState().FuDate, (fd::Date{2024, 3, 15}));
    QCOMPARE(w->exchangeState().FUN, std::string("DT123456"));
    QCOMPARE(w->exchangeState().FiN, std::string("02123456"));

    // Changed while the link is open. The address is checked in the query after an open, so the
    // indicator keeps its text through the close and turns to Офлайн at the next open.
    rig.device.options().url = "http://elsewhere/";
    rig.clearHistory();
    rig.clickOpen();
    QCOMPARE(toQ(rig.history()), QStringList{"close"});
    QCOMPARE(w->SpeedButton3->text(), QString("Open"));
    QCOMPARE(w->StaticText1->text(), QString());
    QCOMPARE(w->StaticText2->text(), QString());
    QCOMPARE(w->StaticText3->text(), QString());
    QVERIFY(!w->SpeedButton2->isEnabled());
    QCOMPARE(w->SpeedButton2->text(), QString("Онлайн")); // kept until the next check

    rig.clickOpen();
    QCOMPARE(w->SpeedButton2->text(), QString("Офлайн"));
    QCOMPARE(rig.boxes.texts, QStringList{});
}

void WindowTest::toggleWithAnotherPortSelected() {
    WindowRig rig({"ttyS0", "ttyS1"});
    QVERIFY(rig.show());
    rig.clickOpen();
    rig.clearHistory();
    rig.selectInCombo("ttyS1", 0, 5);
    rig.clickOpen();
    // The new name reopens the link (the query runs), then the toggle closes it.
    QCOMPARE(toQ(rig.history()),
             (QStringList{"close", "open ttyS1"} + kQuery + QStringList{"close"}));
    QVERIFY(!rig.link->Connected());
    QCOMPARE(rig.window->SpeedButton3->text(), QString("Open"));
    QCOMPARE(rig.window->StaticText1->text(), QString());
}

void WindowTest::openError() {
    WindowRig rig;
    QVERIFY(rig.show());
    // The fake transport refuses to open with this code, which comes back in the box text as
    // (Error: 2).
    rig.fake->openError = 2;
    rig.clickOpen();
    QCOMPARE(rig.boxes.texts, QStringList{"Unable to open com port (Error: 2)"});
    // Zero means that Escape closed the box. The busy cursor has to be gone before the box opens,
    // or the operator would see a wait cursor while the program waits for them.
    QCOMPARE(rig.boxes.forced, 0);
    QVERIFY(!rig.boxes.busyCursorWithBox);
    QCOMPARE(toQ(rig.history()), QStringList{});
    QCOMPARE(rig.window->SpeedButton3->text(), QString("Open"));
    QVERIFY(!rig.window->SpeedButton2->isEnabled());
    // The window goes on: the next try opens, and the error box did not count as a new
    // activation of the window.
    rig.fake->openError.reset();
    rig.clickOpen();
    QVERIFY(rig.link->Connected());
    QCOMPARE(rig.listed, 1);
}

// ---- Status query and monitoring checks -------------------------------------------------

void WindowTest::skippedSteps_data() {
    // The column silent lists the requests the device leaves unanswered; the others are what the
    // window shows after the query.
    QTest::addColumn<QStringList>("silent");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("turnover");
    QTest::addColumn<QString>("lastDoc");
    QTest::addColumn<QString>("indicator");
    QTest::newRow("none") << QStringList{} << "DT123456"
                          << "   1235.00"
                          << "1234"
                          << "Онлайн";
    // The number comes with the identity reply, but the turnover has a request of its own and
    // still shows.
    QTest::newRow("identity") << QStringList{"CMD 5A"} << ""
                              << "   1235.00"
                              << "1234"
                              << "Онлайн";
    QTest::newRow("date") << QStringList{"CMD 3E"} << "DT123456"
                          << "   1235.00"
                          << "1234"
                          << "Онлайн";
    // The identity reply also carries FiN, which stands in the second field until a turnover
    // replaces it. Without CMD 41 it stays; with the identity silent too, as in the last row, the
    // field is empty.
    QTest::newRow("turnover shows FiN") << QStringList{"CMD 41"} << "DT123456"
                                        << "02123456"
                                        << "1234"
                                        << "Онлайн";
    QTest::newRow("dump") << QStringList{"0D fbdata"} << "DT123456"
                          << "   1235.00"
                          << ""
                          << "Онлайн";
    QTest::newRow("address") << QStringList{"0D GET par 1nraurl"} << "DT123456"
                             << "   1235.00"
                             << "1234"
                             << "Офлайн";
    QTest::newRow("all") << kQuery << ""
                         << ""
                         << ""
                         << "Офлайн";
}

void WindowTest::skippedSteps() {
    QFETCH(QStringList, silent);
    QFETCH(QString, number);
    QFETCH(QString, turnover);
    QFETCH(QString, lastDoc);
    QFETCH(QString, indicator);
    WindowRig rig;
    for (const QString& s : silent) {
        silence(rig.device, s);
    }
    QVERIFY(rig.show());
    rig.clickOpen();
    QCOMPARE(toQ(rig.device.received), kQuery); // a skipped step stops nothing
    QCOMPARE(rig.window->StaticText1->text(), number);
    QCOMPARE(rig.window->StaticText2->text(), turnover);
    QCOMPARE(rig.window->StaticText3->text(), lastDoc);
    QCOMPARE(rig.window->SpeedButton2->text(), indicator);
    // The date shows nowhere on the window, so the exchange state is where a skipped date can be
    // seen.
    QCOMPARE(rig.window->exchangeState().FuDate.has_value(), !silent.contains("CMD 3E"));
    QCOMPARE(rig.boxes.texts, QStringList{});
}

void WindowTest::deviceDate_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDate>("expected"); // invalid: the query stops with error
    QTest::addColumn<QString>("error");
    // The device sends day, month, year, and the locale must not change that: 01/02/03 is 1
    // February 2003 even where the year is written first. Two-digit years count from 2000, so 99
    // is 2099.
    QTest::newRow("Bulgarian") << "15-03-24"
                               << "bg_BG" << QDate(2024, 3, 15) << "";
    QTest::newRow("month first locale") << "15-03-24"
                                        << "en_US" << QDate(2024, 3, 15) << "";
    QTest::newRow("year first locale") << "01/02/03"
                                       << "ja_JP" << QDate(2003, 2, 1) << "";
    QTest::newRow("leap day") << "29.02.24"
                              << "de_DE" << QDate(2024, 2, 29) << "";
    QTest::newRow("last year") << "31-12-99"
                               << "C" << QDate(2099, 12, 31) << "";
    // The error text has dots where the device sent dashes: 31-04-24 is reported as 31.04.24.
    QTest::newRow("no such day") << "31-04-24"
                                 << "bg_BG" << QDate() << "'31.04.24' is not a valid date";
    QTest::newRow("no leap day") << "29-02-23"
                                 << "en_US" << QDate() << "'29.02.23' is not a valid date";
    QTest::newRow("not digits") << "ab-cd-ef"
                                << "bg_BG" << QDate() << "'ab.cd.ef' is not a valid date";
}

void WindowTest::deviceDate() {
    QFETCH(QString, date);
    QFETCH(QString, locale);
    QFETCH(QDate, expected);
    QFETCH(QString, error);
    // Declared before the rig, so that the locale is put back after the window is gone.
    const LocaleScope scope{QLocale(locale)};
    WindowRig rig;
    rig.device.options().date = date.toStdString();
    QVERIFY(rig.show());
    rig.clickOpen();
    const auto& state = rig.window->exchangeState();
    if (expected.isValid()) {
        QVERIFY(state.FuDate.has_value());
        QCOMPARE(QDate(state.FuDate->year, state.FuDate->month, state.FuDate->day), expected);
        QCOMPARE(toQ(rig.device.received), kQuery);
        QCOMPARE(rig.window->StaticText2->text(), QString("   1235.00"));
        QCOMPARE(rig.boxes.texts, QStringList{});
    } else {
        // The query stops after the date, and the link stays open.
        QCOMPARE(rig.boxes.texts, QStringList{error});
        QCOMPARE(toQ(rig.device.received), (QStringList{"CMD 5A", "CMD 3E"}));
        QVERIFY(!state.FuDate.has_value());
        QCOMPARE(rig.window->StaticText1->text(), QString("DT123456"));
        // FiN from the identity reply: the query stopped before the turnover, so nothing replaced
        // it.
        QCOMPARE(rig.window->StaticText2->text(), QString("02123456"));
        QVERIFY(rig.link->Connected());
        QCOMPARE(rig.window->SpeedButton3->text(), QString("Close"));
        QVERIFY(rig.window->SpeedButton2->isEnabled());
    }
}

void WindowTest::turnover_data() {
    // Eight records of twelve characters. By position, the first ten are whole units and the last
    // two hundredths, so 000000123405 is 1234.05 and 000000000095 is 0.95. The field shows the sum
    // of the eight.
    QTest::addColumn<QByteArrayList>("records");
    QTest::addColumn<QString>("shown");
    const QByteArray zero = "000000000000";
    // Fills a list up to eight records with zeros, since turnover() reads records[0] to
    // records[7].
    const auto eight = [&](QByteArrayList first) {
        while (first.size() < 8) {
            first.append(zero);
        }
        return first;
    };
    QTest::newRow("1234.05 and 0.95") << eight({"000000123405", "000000000095"}) << "   1235.00";
    QTest::newRow("1234.05") << eight({"000000123405"}) << "   1234.05";
    QTest::newRow("0.95 in the last record")
        << QByteArrayList{zero, zero, zero, zero, zero, zero, zero, "000000000095"} << "      0.95";
    QTest::newRow("all zero") << eight({}) << "      0.00";
    // A minus sign or spaces may stand in front of the digits: -1234.05 + 0.95 = -1233.10.
    QTest::newRow("sign and spaces") << eight({"-00000123405", "      000095"}) << "  -1233.10";
    // 0.30 - 0.10 - 0.20 is a tiny negative number in floating point.
    QTest::newRow("sums to zero") << eight({"000000000030", "-00000000010", "-00000000020"})
                                  << "      0.00";
    // The first record ends after its tenth character, which leaves whole units without
    // hundredths: 1234.00, not 12.34. The second ends after eight zeros and adds 0. The literal is
    // split because a 5 straight after the zero escape would become part of it, and the length 12
    // is given because a plain C string would end at the zero byte.
    QTest::newRow("zero byte ends a record") << eight({QByteArray("0000001234\0"
                                                                  "5",
                                                                  12),
                                                       QByteArray("00000000\0"
                                                                  "999",
                                                                  12)})
                                             << "   1234.00";
    // One bad record voids the whole sum: the 1234.05 of the first record is not shown either, and
    // the field keeps FiN.
    QTest::newRow("a record not a number keeps FiN")
        << eight({"000000123405", "0000000x0095"}) << "02123456";
    // Twelve zero bytes: the record ends at once, and an empty text is not a number, unlike a
    // record of zero digits.
    QTest::newRow("an empty record keeps FiN")
        << eight({"000000123405", QByteArray(12, '\0')}) << "02123456";
}

void WindowTest::turnover() {
    QFETCH(QByteArrayList, records);
    QFETCH(QString, shown);
    WindowRig rig;
    for (int j = 0; j < 8; ++j) {
        // toStdString copies by size, so zero bytes inside a record reach the device model.
        rig.device.options().turnover[static_cast<std::size_t>(j)] = records[j].toStdString();
    }
    QVERIFY(rig.show());
    rig.clickOpen();
    QCOMPARE(rig.window->StaticText2->text(), shown);
    // A turnover that cannot be read does not stop the query: the two requests after it are still
    // sent.
    QCOMPARE(toQ(rig.device.received), kQuery);
}

void WindowTest::identityInTheCodePage() {
    WindowRig rig;
    // In Windows-1251 the bytes C4 D2 B9 are ДТ№. The literal is split after B9 because a hex
    // escape takes in the hex digits that follow it, and 12345 would be swallowed.
    rig.device.options().number = "\xC4\xD2\xB9"
                                  "12345";
    // The length 8 keeps the zero byte and what follows it. CE C1 are ОБ; the FF and the four
    // digits behind the zero must not be shown.
    rig.device.options().fin = std::string("\xCE\xC1\0\xFF"
                                           "9999",
                                           8);
    // Without a turnover the second field goes on showing FiN, which is the text checked below.
    silence(rig.device, "CMD 41");
    QVERIFY(rig.show());
    rig.clickOpen();
    QCOMPARE(rig.window->StaticText1->text(), QString("ДТ№12345"));
    QCOMPARE(rig.window->StaticText2->text(), QString("ОБ")); // a zero byte ends it
    QCOMPARE(rig.window->exchangeState().FUN,
             rig.device.options().number); // kept as the device sent it
}

void WindowTest::aShortReplyShowsNothingOfAnEarlierOne() {
    WindowRig rig({"ttyS0", "ttyS1"});
    QVERIFY(rig.show());
    rig.clickOpen();
    QCOMPARE(rig.window->StaticText1->text(), QString("DT123456"));
    // The second click closes the link, so the texts checked at the end come from the next open.
    rig.clickOpen();

    // The device on ttyS1 answers the identity with a frame without data, and not the
    // turnover: the number and the second identifier are not read.
    auto device = rig.fake->responder;
    rig.fake->responder = [&rig, device](const Bytes& request) {
        // The rig's own responder is asked in any case, so the request is still recorded in
        // received and the notes on the restart button stay in step with the writes.
        auto reply = device(request);
        if (rig.link->Port() == "ttyS1" && requestLabel(request) == "CMD 5A") {
            // A frame without data is a reply all the same, unlike a silenced request: the step
            // succeeds in reading it and has to cope with values that are not there.
            return at(5ms, devsim::framedReply(request[2], request[3], {}));
        }
        return reply;
    };
    silence(rig.device, "CMD 41");
    rig.selectInCombo("ttyS1", 0, 5);
    rig.clickOpen();
    QVERIFY(rig.link->Connected());
    QCOMPARE(rig.window->StaticText1->text(), QString());
    QCOMPARE(rig.window->StaticText2->text(), QString());
    QCOMPARE(rig.window->StaticText3->text(), QString("1234"));
    QCOMPARE(rig.boxes.texts, QStringList{});
}

void WindowTest::deviceTextIsShownLiterally() {
    WindowRig rig;
    rig.device.options().number = "<b>1</b>";
    rig.device.options().fin = "<i>2</i>";
    silence(rig.device, "CMD 41"); // no turnover: the second identifier stays shown
    rig.device.options().lastDoc = "<u>3</u>";
    QVERIFY(rig.show());
    rig.clickOpen();
    // What a screen reader says, and what the label draws: the characters themselves.
    const auto spoken = [](QWidget* w) {
        // A label that took the text as rich text would give its name without the tags.
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    };
    QCOMPARE(spoken(rig.window->StaticText1), QString("<b>1</b>"));
    QCOMPARE(spoken(rig.window->StaticText2), QString("<i>2</i>"));
    QCOMPARE(spoken(rig.window->StaticText3), QString("<u>3</u>"));
}

void WindowTest::indicator_data() {
    // Each row changes the address in one way, and the texts have to be equal for Онлайн. A final
    // T for t shows that case counts; the first 20 characters, which end inside the port number,
    // and the address with a 2 added show that a common beginning is not enough.
    const QString url = QString::fromStdU16String(kUrl);
    QTest::addColumn<QString>("reply"); // the device's address
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("shown");
    QTest::newRow("same address") << url << true << "Онлайн";
    QTest::newRow("one character differs")
        << QString(url).replace("127.0.0.1", "127.0.0.2") << true << "Офлайн";
    QTest::newRow("last character differs") << url.left(url.size() - 1) + "T" << true << "Офлайн";
    QTest::newRow("proper beginning") << url.left(20) << true << "Офлайн";
    QTest::newRow("empty") << "" << true << "Офлайн";
    QTest::newRow("longer") << url + "2" << true << "Офлайн";
    // The button says Онлайн before the first check, so this row shows that a silent device
    // changes the text rather than leaving it as it was.
    QTest::newRow("no answer after Онлайн") << url << false << "Офлайн";
}

void WindowTest::indicator() {
    QFETCH(QString, reply);
    QFETCH(bool, answers);
    QFETCH(QString, shown);
    WindowRig rig;
    rig.device.options().url = reply.toStdString();
    if (!answers) {
        silence(rig.device, "0D GET par 1nraurl");
    }
    QVERIFY(rig.show());
    QCOMPARE(rig.window->SpeedButton2->text(), QString("Онлайн"));
    rig.clickOpen();
    QCOMPARE(rig.window->SpeedButton2->text(), shown);
}

void WindowTest::linkErrorInTheQueryLeavesTheLinkOpen() {
    WindowRig rig;
    // onRequest runs before the reply is made, so duringWait is set in time for the wait for this
    // very reply, and the exception is raised in the middle of that read.
    rig.device.onRequest = [&](const std::string& label) {
        if (label == "CMD 41") {
            rig.fake->duringWait = [] { throw fd::linkError("Read error", 5); };
        }
    };
    QVERIFY(rig.show());
    rig.clickOpen();
    QCOMPARE(rig.boxes.texts, QStringList{"Read error (Error: 5)"});
    QCOMPARE(toQ(rig.device.received), (QStringList{"CMD 5A", "CMD 3E", "CMD 41"}));
    QVERIFY(rig.link->Connected());
    QCOMPARE(rig.window->SpeedButton3->text(), QString("Close"));
    // FiN, read with the identity before the error.
    QCOMPARE(rig.window->StaticText2->text(), QString("02123456"));
}

void WindowTest::linkErrorShowsWhatTheStepsBeforeItRead_data() {
    QTest::addColumn<QString>("failAt"); // the request whose reply read fails
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("lastDoc");
    // The third field is filled from the status dump, so it stays empty when that read fails and
    // is filled when the failure comes one step later.
    QTest::newRow("status dump") << "0D fbdata"
                                 << "   1235.00"
                                 << "";
    QTest::newRow("server address") << "0D GET par 1nraurl"
                                    << "   1235.00"
                                    << "1234";
}

void WindowTest::linkErrorShowsWhatTheStepsBeforeItRead() {
    QFETCH(QString, failAt);
    QFETCH(QString, total);
    QFETCH(QString, lastDoc);
    WindowRig rig;
    rig.device.options().url = "http://elsewhere/"; // had it been read: "Офлайн"
    rig.device.onRequest = [&](const std::string& label) {
        if (label == failAt.toStdString()) {
            rig.fake->duringWait = [] { throw fd::linkError("Read error", 5); };
        }
    };
    QVERIFY(rig.show());
    rig.clickOpen();
    QCOMPARE(rig.boxes.texts, QStringList{"Read error (Error: 5)"});
    // The last request shows where the query stopped; the texts below show that the values read up
    // to then still reach the window.
    QCOMPARE(toQ(rig.device.received).last(), failAt);
    QCOMPARE(rig.window->StaticText1->text(), QString("DT123456"));
    QCOMPARE(rig.window->StaticText2->text(), total);
    QCOMPARE(rig.window->StaticText3->text(), lastDoc);
    QCOMPARE(rig.window->SpeedButton2->text(), QString("Онлайн")); // not read: kept
}

// ---- Restart sequence -------------------------------------------------------------------

void WindowTest::restartOrder_data() {
    QTest::addColumn<bool>("openFirst");
    QTest::addColumn<QStringList>("history");
    // The first request is the access code, sent as a text line. The marked requests fall in the
    // time when the restart button is disabled: from the first one after the pause of six seconds
    // to the last one before the close. The query after the reopening has no marks, so the button
    // is enabled again by then.
    const QStringList sequence = {"0D abcdefg1",
                                  "1b ping 111",
                                  "1b info MOD VER FDIN FMIN",
                                  "1b ping reboot",
                                  "1b reboot",
                                  "pause 6000",
                                  "1b ping reboot (disabled)",
                                  "pause 3000",
                                  "1b ping reboot (disabled)",
                                  "1b ping (disabled)",
                                  "CMD 5A (disabled)",
                                  "1b info SN VER HW (disabled)",
                                  "close",
                                  "open ttyS0"};
    QTest::newRow("link open") << true << sequence + kQuery;
    // A closed link is opened first, which runs the query; the sequence then closes and reopens
    // it, which runs the query again. That makes 1 + 5 + 14 + 5 = 25 entries.
    QTest::newRow("link closed: the query runs twice")
        << false << QStringList{"open ttyS0"} + kQuery + sequence + kQuery;
}

void WindowTest::restartOrder() {
    QFETCH(bool, openFirst);
    QFETCH(QStringList, history);
    WindowRig rig;
    QVERIFY(rig.show());
    if (openFirst) {
        rig.clickOpen();
        // Drops the open and the query of this click, so that the history begins with the restart.
        rig.clearHistory();
    }
    // A text the device does not send. It must be gone at the end, which shows that the closing
    // query filled the field anew.
    rig.window->StaticText3->setText("stale");
    rig.clickRestart();
    QCOMPARE(toQ(rig.history()), history);
    QVERIFY(rig.window->SpeedButton1->isEnabled());
    QVERIFY(rig.link->Connected());
    QCOMPARE(rig.window->StaticText1->text(), QString("DT123456"));
    QCOMPARE(rig.window->StaticText3->text(), QString("1234"));
    QCOMPARE(rig.boxes.texts, QStringList{});
}

void WindowTest::restartErrors_data() {
    QTest::addColumn<QString>("failAt"); // request whose reply read fails; "open": step 1
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("connected");
    // The toggle does nothing when no text is selected; a restart tries to open all the same and
    // reports the failure.
    QTest::newRow("opening, no port selected") << "open"
                                               << "Unable to open com port (Error: 2)" << false;
    QTest::newRow("before the button is disabled") << "0D abcdefg1"
                                                   << "Read error (Error: 5)" << true;
    QTest::newRow("while it is disabled") << "1b ping"
                                          << "Read error (Error: 5)" << true;
    // The sequence closes the link before it opens it again, so a refused reopening leaves it
    // closed, while a read error leaves it open.
    QTest::newRow("reopening") << "1b info SN VER HW"
                               << "Unable to open com port (Error: 16)" << false;
}

void WindowTest::restartErrors() {
    QFETCH(QString, failAt);
    QFETCH(QString, error);
    QFETCH(bool, connected);
    WindowRig rig;
    QVERIFY(rig.show());
    if (failAt == "open") {
        // Selects nothing: the start is behind the last character and the length is 0.
        rig.selectInCombo("ttyS0", 5, 0);
        rig.fake->openError = 2;
    } else {
        rig.clickOpen();
        rig.clearHistory();
    }
    rig.device.onRequest = [&](const std::string& label) {
        // This is the last request before the link is closed and opened again, so a refusal set
        // here hits the reopening and not the first open.
        if (label == "1b info SN VER HW" && failAt == QString::fromStdString(label)) {
            rig.fake->openError = 16; // the device is gone when the link is opened again
        } else if (failAt == QString::fromStdString(label)) {
            // The whole label has to match, so "1b ping" does not fire at the earlier "1b ping
            // 111".
            rig.fake->duringWait = [] { throw fd::linkError("Read error", 5); };
        }
    };
    rig.clickRestart();
    QCOMPARE(rig.boxes.texts, QStringList{error});
    QCOMPARE(rig.boxes.forced, 0);
    // An error has to leave the restart button usable, also when it strikes while the sequence has
    // the button disabled.
    QVERIFY(rig.window->SpeedButton1->isEnabled());
    QCOMPARE(rig.link->Connected(), connected);
    QCOMPARE(rig.window->SpeedButton3->text(), QString(connected ? "Close" : "Open"));
    if (failAt == "open") {
        QCOMPARE(rig.link->Port(), std::string());
        QCOMPARE(toQ(rig.device.received), QStringList{});
    } else {
        QCOMPARE(toQ(rig.device.received).last(), failAt); // nothing after the error
    }
}

// ---- While a handler runs ---------------------------------------------------------------

void WindowTest::inputDroppedWhileRunning_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("posted"); // queued for the event loop, or sent at once
    // Two ways by three inputs make six rows, with names such as "click Open, posted". Sent input
    // reaches the window at once, from inside the wait for a reply; posted input stays in the
    // event queue until the loop runs.
    for (const bool posted : {false, true}) {
        const char* how = posted ? "posted" : "sent";
        for (const char* input : {"click Рестарт", "click Open", "key in the combo"}) {
            QTest::addRow("%s, %s", input, how) << QString::fromUtf8(input) << posted;
        }
    }
}

void WindowTest::inputDroppedWhileRunning() {
    QFETCH(QString, input);
    QFETCH(bool, posted);
    WindowRig rig;
    QVERIFY(rig.show());
    rig.clickOpen();
    rig.clearHistory();
    TAPP* w = rig.window.get();
    // Gives the row's input in the row's way. It is used twice: during the restart, where it must
    // have no effect, and after it, where it must work.
    const auto deliver = [&] {
        if (input == "key in the combo") {
            if (posted) {
                postKey(w->ComboBox1, Qt::Key_X, "x");
            } else {
                QTest::keyClick(w->ComboBox1, Qt::Key_X);
            }
            return;
        }
        QWidget* button = input == "click Open" ? static_cast<QWidget*>(w->SpeedButton3)
                                                : static_cast<QWidget*>(w->SpeedButton1);
        if (posted) {
            postClick(button);
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    };
    bool busyCursor = false;
    // Limits the input during a run to one delivery. The row that clicks Рестарт starts a second
    // restart at the end, whose "1b ping 111" would otherwise set the input up again.
    bool armed = false;
    rig.device.onRequest = [&](const std::string& label) {
        if (label == "1b ping 111" && !armed) {
            armed = true;
            const QCursor* c = QGuiApplication::overrideCursor();
            busyCursor = c && c->shape() == Qt::WaitCursor;
            rig.fake->duringWait = deliver;
        }
    };
    rig.clickRestart();
    QTest::qWait(20); // anything left queued would run now
    QVERIFY(busyCursor);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // A single reboot request means that the click on Рестарт neither started a second restart nor
    // left one waiting.
    QCOMPARE(std::count(rig.device.received.begin(), rig.device.received.end(), "1b reboot"), 1);
    QCOMPARE(toQ(rig.device.received).last(), QString("0D GET par 1nraurl"));
    QVERIFY(rig.link->Connected());
    QCOMPARE(w->ComboBox1->currentText(), QString("ttyS0"));
    QCOMPARE(rig.boxes.texts, QStringList{});

    // Input after the run is acted on again.
    rig.clearHistory();
    deliver();
    QTest::qWait(20);
    if (input == "key in the combo") {
        // The whole name is selected in the field, so the typed x replaces ttyS0 rather than being
        // added to it.
        QCOMPARE(w->ComboBox1->currentText(), QString("x"));
    } else if (input == "click Open") {
        QVERIFY(!rig.link->Connected());
    } else {
        // clearHistory emptied the list of requests, so this one reboot belongs to the second
        // restart.
        QCOMPARE(std::count(rig.device.received.begin(), rig.device.received.end(), "1b reboot"),
                 1);
    }
}

void WindowTest::closeDeferred_data() {
    QTest::addColumn<bool>("posted");
    QTest::newRow("close sent") << false;
    QTest::newRow("close posted") << true;
}

void WindowTest::closeDeferred() {
    QFETCH(bool, posted);
    WindowRig rig;
    QVERIFY(rig.show());
    rig.clickOpen();
    rig.clearHistory();
    TAPP* w = rig.window.get();
    // Set at the last request before the link is closed and reopened. It stays false when the
    // sequence stops earlier, and the test then fails.
    bool visibleAfterTheClose = false;
    rig.device.onRequest = [&](const std::string& label) {
        if (label == "1b ping 111") {
            // The close arrives while the window waits for a reply in the middle of the restart,
            // when the running handler still needs both the window and the link.
            rig.fake->duringWait = [&] {
                if (posted) {
                    QCoreApplication::postEvent(w, new QCloseEvent); // owned by the queue
                } else {
                    w->close();
                }
            };
        } else if (label == "1b info SN VER HW") {
            visibleAfterTheClose = w->isVisible() && rig.link->Connected();
        }
    };
    rig.clickRestart();
    // The whole sequence ran, its closing query too; then the window closed the link.
    QVERIFY(visibleAfterTheClose);
    const QStringList history = toQ(rig.history());
    QVERIFY(history.contains("1b info SN VER HW (disabled)"));
    // The end of the closing query, then the close of the link that was put off until the handler
    // had finished.
    QCOMPARE(history.mid(history.size() - 3),
             (QStringList{"0D fbdata", "0D GET par 1nraurl", "close"}));
    QVERIFY(!w->isVisible());
    // Closing the dialog gives the same result as rejecting it.
    QCOMPARE(w->result(), int(QDialog::Rejected));
    QVERIFY(!rig.link->Connected());
    QCOMPARE(rig.boxes.texts, QStringList{});
}

// Makes the QApplication and runs the slots. The moc file is included below because a Q_OBJECT
// class defined in a .cpp file needs its generated code in the same translation unit.
QTEST_MAIN(WindowTest)
#include "window_test.moc"

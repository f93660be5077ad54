// The operator window on the real serial link, against the device simulator on a
// pseudo-terminal, in real time.
#include "forms/main.h"
#include "language/catalogues.h"
#include "startup/startup.h"
#include "support/devsim_process.h"
#include "support/modal_watcher.h"
#include "support/request_label.h"
#include "support/window_rig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

using namespace fdtest;

namespace {

// The requests one opening of the link sends, in order. The restart test expects them twice, once
// before the restart sequence and once after it.
const QStringList kQuery = {"CMD 5A", "CMD 3E", "CMD 41", "0D fbdata", "0D GET par 1nraurl"};

/// The real window with its port set to the simulator's pseudo-terminal.
struct RealWindow {
    explicit RealWindow(std::vector<std::string> simArgs)
        : sim(std::move(simArgs)),
          window(fd::makeTAPP(fd::DeviceSettings{kUrl, fd::SecretText(kAccessCode)})) {}

    // Must succeed before selectSimulator(): the activation handler writes to the same combo box
    // and would overwrite a port set earlier. Returns false if either wait runs out.
    bool show() {
        window->show();
        QApplication::setActiveWindow(window.get());
        // FormActivate replaces "Порт" by the first port of the machine, or by nothing.
        return QTest::qWaitForWindowActive(window.get()) &&
               QTest::qWaitFor([this] { return window->ComboBox1->currentText() != "Порт"; });
    }

    // Writes into the combo box's edit line, so the simulator's port need not be among the listed
    // ones.
    void selectSimulator() {
        QLineEdit* edit = window->ComboBox1->lineEdit();
        edit->setText(QString::fromStdString(sim.port()));
        edit->selectAll();
    }

    DevsimProcess sim;
    std::unique_ptr<TAPP> window; // goes before the simulator
    BoxCatcher boxes;
};

// One logged request; the test uses ms only for differences between two entries.
struct LoggedRequest {
    long long ms;
    QString label;
};

/// devsim's request log: one "MS HEX HEX ..." line per request; a masked byte, "**", is
/// read as '*'.
std::vector<LoggedRequest> readLog(const QString& path) {
    std::vector<LoggedRequest> out;
    QFile file(path);
    // An unreadable log gives an empty list, which then fails the comparison of the labels.
    if (!file.open(QIODevice::ReadOnly)) {
        return out;
    }
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
        // A blank line still splits into one empty field, so fewer than two fields means there is
        // no request to read.
        if (fields.size() < 2) {
            continue;
        }
        Bytes bytes;
        // Field 0 is the time, so the bytes start at 1: "120 1b 70" gives ms 120 and the bytes
        // 0x1B, 0x70.
        for (qsizetype i = 1; i < fields.size(); ++i) {
            // toUInt would turn "**" into 0; one asterisk for each masked byte keeps the length of
            // the hidden text checkable.
            bytes.push_back(fields[i] == "**"
                                ? std::uint8_t{'*'}
                                : static_cast<std::uint8_t>(fields[i].toUInt(nullptr, 16)));
        }
        out.push_back({fields[0].toLongLong(), QString::fromStdString(requestLabel(bytes))});
    }
    return out;
}

// Drops the times, so that the whole order of requests can be compared as one list.
QStringList labels(const std::vector<LoggedRequest>& log) {
    QStringList out;
    for (const auto& r : log) {
        out.append(r.label);
    }
    return out;
}

} // namespace

class WindowE2eTest : public QObject {
    Q_OBJECT

private slots:
    // In the programs' default language, as a program without --lang or a setting runs.
    void initTestCase() { fd::lang::install(fd::kDefaultLanguage); }
    void openShowsWhatTheDeviceReports_data();
    void openShowsWhatTheDeviceReports();
    void restartReopensAndQueriesAgain();
};

// Each row gives the simulator's arguments and the four texts the window must show once the link
// is open.
void WindowE2eTest::openShowsWhatTheDeviceReports_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("lastDoc");
    QTest::addColumn<QString>("indicator");
    QTest::newRow("defaults") << QStringList{} << "DT123456"
                              << "   1235.00"
                              << "1234"
                              << "Онлайн";
    // The expected total is the sum of the three turnover values in hundredths: 100000 + 50 + 1 =
    // 100051, shown as 1000.51 and padded to ten characters.
    QTest::newRow("another device")
        << QStringList{"--number",   "DT000042",
                       "--turnover", "000000100000,000000000050,000000000001",
                       "--last-doc", "777"}
        << "DT000042"
        << "   1000.51"
        << "777"
        << "Онлайн";
    // Only the indicator differs from the default row: a mismatched address must not disturb the
    // three texts read from the device.
    QTest::newRow("wrong address")
        << QStringList{"--url", "http://127.0.0.2:8080/fdmon3/FDMonitorPort"} << "DT123456"
        << "   1235.00"
        << "1234"
        << "Офлайн";
    // No answer about the address must count the same as a wrong one.
    QTest::newRow("address not answered") << QStringList{"--fault", "nraurl=silent"} << "DT123456"
                                          << "   1235.00"
                                          << "1234"
                                          << "Офлайн";
    // One unanswered request must not end the query: number, last document and indicator keep
    // their default values, and only the total differs.
    QTest::newRow("turnover not answered") << QStringList{"--fault", "readvt=silent"} << "DT123456"
                                           << "02123456"
                                           << "1234"
                                           << "Онлайн";
}

void WindowE2eTest::openShowsWhatTheDeviceReports() {
    QFETCH(QStringList, args);
    QFETCH(QString, number);
    QFETCH(QString, total);
    QFETCH(QString, lastDoc);
    QFETCH(QString, indicator);
    std::vector<std::string> simArgs;
    for (const QString& a : args) {
        simArgs.push_back(a.toStdString());
    }
    RealWindow rig(simArgs);
    QVERIFY(rig.show());
    TAPP* w = rig.window.get();
    rig.selectSimulator();
    // mouseClick returns after the button's handler has run, so the results can be compared at
    // once without waiting.
    QTest::mouseClick(w->SpeedButton3, Qt::LeftButton);
    // Checked first, so that a failed opening reports the text of its error box rather than a
    // wrong caption.
    QCOMPARE(rig.boxes.texts, QStringList{});
    QCOMPARE(w->SpeedButton3->text(), QString("Close"));
    QCOMPARE(w->StaticText1->text(), number);
    QCOMPARE(w->StaticText2->text(), total);
    QCOMPARE(w->StaticText3->text(), lastDoc);
    QCOMPARE(w->SpeedButton2->text(), indicator);
    // Holds for the offline rows too: the button is enabled by the open link, not by the state it
    // shows.
    QVERIFY(w->SpeedButton2->isEnabled());

    // The same button now closes the link, which must also clear the three texts.
    QTest::mouseClick(w->SpeedButton3, Qt::LeftButton);
    QVERIFY(!w->link().Connected());
    QCOMPARE(w->StaticText1->text(), QString());
    QCOMPARE(w->StaticText2->text(), QString());
    QCOMPARE(w->StaticText3->text(), QString());
    QCOMPARE(w->SpeedButton3->text(), QString("Open"));
}

void WindowE2eTest::restartReopensAndQueriesAgain() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath("requests.log");
    // The folder is declared before the rig, so it is removed only after the simulator writing the
    // log has gone.
    RealWindow rig({"--reboot-silence", "500", "--log", logPath.toStdString()});
    QVERIFY(rig.show());
    TAPP* w = rig.window.get();
    rig.selectSimulator();
    QTest::mouseClick(w->SpeedButton3, Qt::LeftButton);
    QCOMPARE(w->StaticText1->text(), QString("DT123456"));

    // The window goes on processing events (painting) while the sequence waits, and drops
    // the clicks it gets meanwhile.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    // Both clicks fall within the sequence, which lasts over 9000 ms, and fire only if events are
    // processed during it. An accepted restart click would add requests to the log; an accepted
    // toggle click would close the link.
    QTimer::singleShot(1000, w, [w] { QTest::mouseClick(w->SpeedButton1, Qt::LeftButton); });
    QTimer::singleShot(7000, w, [w] { QTest::mouseClick(w->SpeedButton3, Qt::LeftButton); });
    // Overwritten so that the "1234" expected below can only come from the second query.
    w->StaticText3->setText("stale");
    QElapsedTimer elapsed;
    elapsed.start();
    // Returns only when the whole restart sequence is over, so the elapsed time covers all of it.
    QTest::mouseClick(w->SpeedButton1, Qt::LeftButton);
    const qint64 tookMs = elapsed.elapsed();
    ticker.stop();

    QCOMPARE(rig.boxes.texts, QStringList{});
    // The two pauses checked at the end, 6000 and 3000 ms, already add up to this minimum.
    QVERIFY2(tookMs > 9000, qPrintable(QString::number(tookMs)));
    // Half the ideal number of ticks is enough, to allow for a slow machine: 10000 ms would
    // ideally give 200, and more than 100 are required.
    QVERIFY2(ticks > tookMs / 50 / 2,
             qPrintable(QString("%1 ticks in %2 ms").arg(ticks).arg(tookMs)));
    QVERIFY(w->link().Connected());
    QVERIFY(w->SpeedButton1->isEnabled());
    QCOMPARE(w->SpeedButton3->text(), QString("Close"));
    QCOMPARE(w->StaticText1->text(), QString("DT123456"));
    QCOMPARE(w->StaticText2->text(), QString("   1235.00"));
    QCOMPARE(w->StaticText3->text(), QString("1234"));
    QCOMPARE(w->SpeedButton2->text(), QString("Онлайн"));

    rig.sim.stop(); // flushes and closes the log
    const auto log = readLog(logPath);
    // The access code went out, with its length; the log shows it masked.
    const QStringList sequence = {"0D " + QString(static_cast<qsizetype>(kAccessCode.size()), '*'),
                                  "1b ping 111",
                                  "1b info MOD VER FDIN FMIN",
                                  "1b ping reboot",
                                  "1b reboot",
                                  "1b ping reboot",
                                  "1b ping reboot",
                                  "1b ping",
                                  "CMD 5A",
                                  "1b info SN VER HW"};
    // An exact match of 5 + 10 + 5 requests, so a repeated or additional one fails as well. It
    // also guarantees that the indexes used below exist.
    QCOMPARE(labels(log), kQuery + sequence + kQuery);
    // The pauses after "reboot" and after the first "ping reboot" that follows it.
    const auto at = [&](qsizetype i) {
        // Counts from the start of the restart sequence: at(4) is log entry 9, "1b reboot", and
        // at(5) the "1b ping reboot" after it.
        return log[static_cast<std::size_t>(kQuery.size() + i)].ms;
    };
    QVERIFY2(at(5) - at(4) >= 6000, qPrintable(QString::number(at(5) - at(4))));
    QVERIFY2(at(6) - at(5) >= 3000, qPrintable(QString::number(at(6) - at(5))));
}

// Supplies main() with an application object; the moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(WindowE2eTest)
#include "window_e2e_test.moc"

// The fault matrix end to end: the operator window on the real serial link against the
// device simulator over a pseudo-terminal, each fault with what the window shows
// afterwards, the error box where there is one, and no wait beyond the exchanges' windows.
#include "real_window.h"
#include "support/port_holder.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using fdtest::DevsimProcess;
using fdtest::PortHolder;
using fdtest::RealWindow;
using fdtest::Shown;

/// Generous: a hang check, not a speed target. The status query's exchanges take well
/// under 2 s even when all of them wait out their windows.
constexpr auto kQueryBound = 5s;

/// Takes the window back to closed with the toggle and checks that it is usable: the
/// close runs, empties the fields, and shows no box.
void expectClosesCleanly(RealWindow& w, const QStringList& boxesSoFar) {
    const auto took = w.clickToggle();
    const Shown s = w.shown();
    EXPECT_EQ(s.toggle, "Open");
    EXPECT_FALSE(s.connected);
    EXPECT_FALSE(s.indicatorEnabled);
    EXPECT_EQ(s.number, "");
    EXPECT_EQ(s.total, "");
    EXPECT_EQ(s.lastDoc, "");
    EXPECT_EQ(w.boxes.texts, boxesSoFar) << "closing shows no box";
    EXPECT_LT(took, 1s) << "closing waits for nothing";
}

// ---- Faults in the status query ---------------------------------------------------------

struct QueryFault {
    const char* name;
    std::vector<std::string> devsim; // options of the simulator
    Shown shown;                     // the window once the query has run
    std::vector<const char*> boxes;  // texts of the error boxes shown
    friend void PrintTo(const QueryFault& c, std::ostream* os) { *os << c.name; }
};

Shown with(Shown s, const std::function<void(Shown&)>& change) {
    change(s);
    return s;
}

const Shown kGood = fdtest::openOnGoodDevice();

class QueryFaults : public testing::TestWithParam<QueryFault> {};

TEST_P(QueryFaults, WindowShowsWhatCameAndStaysUsable) {
    const QueryFault& c = GetParam();
    DevsimProcess sim(c.devsim);
    RealWindow w(sim.port());
    ASSERT_TRUE(w.show());

    const auto took = w.clickToggle();
    EXPECT_EQ(w.shown(), c.shown);
    QStringList expectedBoxes;
    for (const char* b : c.boxes) {
        expectedBoxes.append(QString::fromUtf8(b));
    }
    EXPECT_EQ(w.boxes.texts, expectedBoxes);
    EXPECT_EQ(w.boxes.forced, 0) << "every box took the operator's key";
    EXPECT_FALSE(w.boxes.busyCursorWithBox);
    EXPECT_LT(took, kQueryBound);

    expectClosesCleanly(w, expectedBoxes);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, QueryFaults,
    testing::Values(QueryFault{"NoFault", {}, kGood, {}},
                    QueryFault{"SilentDevice",
                               {"--fault", "readFU=silent", "--fault", "readDT=silent", "--fault",
                                "readvt=silent", "--fault", "fbdata=silent", "--fault",
                                "nraurl=silent"},
                               with(kGood,
                                    [](Shown& s) {
                                        s.number = s.total = s.lastDoc = "";
                                        s.indicator = "Офлайн";
                                    }),
                               {}},
                    // Inside the reply window a late answer is an answer.
                    QueryFault{"LateInsideTheWindow",
                               {"--fault", "readFU=late:80", "--fault", "fbdata=late:150"},
                               kGood,
                               {}},
                    // Past it, the step is skipped; the late bytes come after the query and are
                    // dropped by the next exchange.
                    QueryFault{"LateTurnover",
                               {"--fault", "readvt=late:700"},
                               with(kGood, [](Shown& s) { s.total = "02123456"; }),
                               {}},
                    QueryFault{"LateAddress",
                               {"--fault", "nraurl=late:1000"},
                               with(kGood, [](Shown& s) { s.indicator = "Офлайн"; }),
                               {}},
                    QueryFault{"StopsInTheIdentity",
                               {"--fault", "readFU=stop"},
                               with(kGood, [](Shown& s) { s.number = ""; }),
                               {}},
                    QueryFault{"StopsInTheStatusDump",
                               {"--fault", "fbdata=stop"},
                               with(kGood, [](Shown& s) { s.lastDoc = ""; }),
                               {}},
                    QueryFault{"AnotherCommandsAnswerToTheIdentity",
                               {"--fault", "readFU=wrongcmd"},
                               with(kGood, [](Shown& s) { s.number = ""; }),
                               {}},
                    QueryFault{"AnotherCommandsAnswerToTheAddress",
                               {"--fault", "nraurl=wrongcmd"},
                               with(kGood, [](Shown& s) { s.indicator = "Офлайн"; }),
                               {}},
                    QueryFault{"GarbageForTheTurnover",
                               {"--fault", "readvt=garbage"},
                               with(kGood, [](Shown& s) { s.total = "02123456"; }),
                               {}},
                    QueryFault{"GarbageForTheStatusDump",
                               {"--fault", "fbdata=garbage"},
                               with(kGood, [](Shown& s) { s.lastDoc = ""; }),
                               {}},
                    // A date that is no day stops the query with the box: the monitoring checks do
                    // not run, so the indicator keeps the caption it was made with.
                    QueryFault{"DateThatIsNoDay",
                               {"--date", "31-02-24"},
                               with(kGood,
                                    [](Shown& s) {
                                        s.total = "02123456";
                                        s.lastDoc = "";
                                    }),
                               {"'31.02.24' is not a valid date"}}),
    [](const testing::TestParamInfo<QueryFault>& info) { return info.param.name; });

// ---- The device unplugged in the middle of an exchange ----------------------------------

/// A temporary folder for the simulator's link, removed at the end.
struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/fdfaults-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = tmpl;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

bool isGoneMessage(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^(Clear buffer|Write|Read|Abort) error \\(Error: 5\\)$"));
    return form.match(text).hasMatch();
}

struct Unplug {
    const char* name;
    const char* fault;    // the exchange during which the device goes
    bool byRestart;       // reached by "Рестарт" after opening, else by opening
    Shown afterError;     // the window once the box is closed
    Shown afterReopen;    // the window once the port is back and opened again
    int boxesAfterReopen; // boxes in all, once reopened
    friend void PrintTo(const Unplug& c, std::ostream* os) { *os << c.name; }
};

class Unplugged : public testing::TestWithParam<Unplug> {};

TEST_P(Unplugged, ErrorBoxThenCloseReleasesThePortAndOpenWorksOnceItIsBack) {
    const Unplug& c = GetParam();
    TempDir dir;
    const std::string link = (dir.path / "ttyFD").string();
    DevsimProcess sim({"--link", link, "--fault", c.fault, "--back-after", "3000"});
    RealWindow w(sim.port());
    ASSERT_TRUE(w.show());

    auto took = w.clickToggle();
    if (c.byRestart) {
        ASSERT_EQ(w.shown(), kGood);
        took = w.clickRestart();
    }
    // One box with the link's message for a port whose device is gone: the step that meets
    // it first (normally the next request's write) and the system's I/O error code.
    ASSERT_EQ(w.boxes.texts.size(), 1);
    EXPECT_TRUE(isGoneMessage(w.boxes.texts[0])) << w.boxes.texts[0].toStdString();
    const QStringList gone = w.boxes.texts;
    EXPECT_EQ(w.shown(), c.afterError);
    EXPECT_LT(took, kQueryBound);

    // "Close" releases the port although it is gone.
    expectClosesCleanly(w, gone);

    // While it is gone, "Open" says so and leaves the window as it was.
    w.clickToggle();
    EXPECT_EQ(w.boxes.texts, gone + QStringList{"Unable to open com port (Error: 2)"});
    EXPECT_EQ(w.shown(), fdtest::closedAfterGoodDevice());

    // Once it is back, "Open" works: a lock left on the gone port would refuse it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(link); }, 10000))
        << "the simulator's port did not come back";
    w.clickToggle();
    EXPECT_EQ(w.shown(), c.afterReopen);
    ASSERT_EQ(w.boxes.texts.size(), c.boxesAfterReopen) << w.boxes.texts.join(" | ").toStdString();
    for (qsizetype i = 2; i < w.boxes.texts.size(); ++i) {
        EXPECT_TRUE(isGoneMessage(w.boxes.texts[i])) << w.boxes.texts[i].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Unplugged,
    testing::Values(
        // The turnover's reply stops half way and the query breaks off there or at the next
        // request: the identity is shown, the monitoring checks do not finish. Opened
        // again, the device answers and goes again at the same place.
        Unplug{"DuringTheStatusQuery", "readvt=hangup", false,
               with(kGood,
                    [](Shown& s) {
                        s.total = "02123456";
                        s.lastDoc = "";
                    }),
               with(kGood,
                    [](Shown& s) {
                        s.total = "02123456";
                        s.lastDoc = "";
                    }),
               3},
        // Before the button is disabled; opened again, the status query runs whole.
        Unplug{"DuringTheRestartSequence", "ping111=hangup", true, kGood, kGood, 2}),
    [](const testing::TestParamInfo<Unplug>& info) { return info.param.name; });

// ---- The port held by another program ---------------------------------------------------

class PortHeld : public ::testing::TestWithParam<PortHolder::Lock> {};

TEST_P(PortHeld, OpenFailsWithTheBoxAndWorksOnceTheOtherProgramLetsGo) {
    DevsimProcess sim({});
    PortHolder holder(HOLD_PORT_PATH, sim.port(), GetParam());
    ASSERT_TRUE(holder.holding());
    RealWindow w(sim.port());
    ASSERT_TRUE(w.show());

    const auto took = w.clickToggle();
    EXPECT_EQ(w.boxes.texts, QStringList{"Unable to open com port (Error: 16)"});
    EXPECT_EQ(w.shown(), Shown({"", "", "", "Онлайн", false, "Open", true, false}));
    EXPECT_LT(took, 1s);

    holder.release();
    w.clickToggle();
    EXPECT_EQ(w.shown(), kGood);
    EXPECT_EQ(w.boxes.texts.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Locks, PortHeld,
                         ::testing::Values(PortHolder::Lock::LockFile, PortHolder::Lock::Flock),
                         [](const auto& info) {
                             return info.param == PortHolder::Lock::Flock ? "Flock" : "LockFile";
                         });

// ---- The device does not come back after "reboot" -----------------------------------------

TEST(RestartWithoutReturn, SequenceEndsButtonEnabledWindowUsable) {
    // Silent well past the sequence's end, so that the query that closes it gets nothing.
    DevsimProcess sim({"--reboot-silence", "120000"});
    RealWindow w(sim.port());
    ASSERT_TRUE(w.show());
    w.clickToggle();
    ASSERT_EQ(w.shown(), kGood);

    const auto took = w.clickRestart();
    EXPECT_EQ(w.boxes.texts, QStringList{});
    EXPECT_EQ(w.shown(), with(kGood, [](Shown& s) {
                  s.number = s.total = s.lastDoc = "";
                  s.indicator = "Офлайн";
              }));
    // The fixed pauses are 9 s; the exchanges that wait out their windows add about 8 s.
    EXPECT_LT(took, 30s) << "the sequence hangs";

    expectClosesCleanly(w, {});
    // And it still takes the operator's clicks: the device still says nothing.
    w.clickToggle();
    EXPECT_EQ(w.shown().toggle, "Close");
    EXPECT_EQ(w.boxes.texts, QStringList{});
}

} // namespace

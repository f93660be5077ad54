// fdquery end to end: the built tool as a child process, in a settings folder and keyring
// of its own, against several simulators at once.
#include "store/credentials.h"
#include "store/passwords.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"
#include "support/devsim_process.h"
#include "support/keyring_fixture.h"
#include "support/tool_process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <clocale>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

using fdtest::DevsimProcess;

constexpr char kDbPassword[] = "db-pass-7731";
constexpr char kAccessCode[] = "access-code-8842";
constexpr char kLogin[] = "operator";
constexpr char kUrl[] = "http://127.0.0.1:8080/fdmon3/FDMonitorPort";
const QString kGoodLine = "\tDT123456\t02123456\t1235.00\t1234\tОнлайн\t2024-03-15";

/// A port that is not there: on Windows a COM port nobody has, elsewhere a path.
QString missingPort(const QTemporaryDir& dir) {
#ifdef _WIN32
    (void)dir;
    return "COM199";
#else
    return dir.filePath("no-such-port");
#endif
}

/// Every command of the device silent: a device that does not answer.
std::vector<std::string> silentDevice() {
    std::vector<std::string> args;
    for (const char* command : {"readFU", "readDT", "readvt", "fbdata", "nraurl"}) {
        args.insert(args.end(), {"--fault", std::string(command) + "=silent"});
    }
    return args;
}

struct Result {
    int code = -1;
    QStringList lines; // standard output
    QString err;
};

class FdqueryTest : public fdtest::KeyringTest {
public:
    void SetUp() override {
        KeyringTest::SetUp();
        const QString db = dir.filePath("fd.db");
        fd::writeFileSettings({db, kUrl});
        store->write(fd::kDatabasePassword, kDbPassword);
        store->write(fd::kServiceAccessCode, kAccessCode);
        fd::sql::Database database(db.toStdString(), kDbPassword, fd::sql::OpenMode::CreateOrOpen);
        fd::createPasswordsTable(database);
        fd::addPassword(database, kLogin);
    }

    /// A simulator whose requests are logged, for checking that a port was not touched.
    DevsimProcess& simulator(std::vector<std::string> args = {}) {
        const std::string log = dir.filePath(QString("sim%1.log").arg(sims.size())).toStdString();
        args.insert(args.end(), {"--log", log});
        logs.push_back(QString::fromStdString(log));
        return *sims.emplace_back(std::make_unique<DevsimProcess>(std::move(args)));
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(fdtest::kConfigVariable, QDir::toNativeSeparators(dir.filePath("config")));
        return env;
    }

    Result run(const QStringList& args, const QByteArray& input = QByteArray(kLogin) + "\n") {
        const fdtest::ToolResult done = fdtest::runTool(FDQUERY_PATH, args, environment(), input);
        return {done.code, done.out.split('\n', Qt::SkipEmptyParts), done.err};
    }

    static QString port(const DevsimProcess& sim) { return QString::fromStdString(sim.port()); }

    std::vector<std::unique_ptr<DevsimProcess>> sims;
    QStringList logs;
};

// The suite runs a second time in the Bulgarian locale (FDTEST_LOCALE names it), whose
// decimal separator is a comma: that run must really be in it, or it proves nothing.
TEST(Locale, TheLocaleOfTheRunIsInForce) {
    const QByteArray expected = qgetenv("FDTEST_LOCALE");
    if (expected.isEmpty()) {
        GTEST_SKIP() << "not the run in another locale";
    }
    ASSERT_NE(std::setlocale(LC_ALL, expected.constData()), nullptr)
        << expected.constData() << " is not installed (scripts/deps.sh makes it)";
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    std::setlocale(LC_ALL, "C");
}

TEST_F(FdqueryTest, EveryPortOnItsLineInTheOrderGiven) {
    std::vector<QString> ports;
    for (int i = 0; i < 4; ++i) {
        ports.push_back(port(simulator()));
    }
    const Result r = run({"--stdin", "status", ports[2], ports[0], ports[3], ports[1]});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_EQ(r.lines.size(), 4) << r.lines.join('\n').toStdString();
    const std::vector<QString> order = {ports[2], ports[0], ports[3], ports[1]};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.lines[i], order[i] + kGoodLine);
    }
}

TEST_F(FdqueryTest, AFailingPortIsReportedOnItsLineAndTheOthersAnswer) {
    const QString good = port(simulator());
    const QString silent = port(simulator(silentDevice()));
    const QString missing = missingPort(dir);
    const QString late = port(simulator({"--fault", "readDT=silent"}));

    const Result r = run({"--stdin", "status", good, silent, missing, late});
    EXPECT_EQ(r.code, 1) << "a port failed";
    ASSERT_EQ(r.lines.size(), 4) << r.lines.join('\n').toStdString();
    EXPECT_EQ(r.lines[0], good + kGoodLine);
    EXPECT_EQ(r.lines[1], silent + "\t-\t-\t-\t-\tОфлайн\t-\terror: the device does not answer");
    EXPECT_EQ(r.lines[2], missing + "\terror: Unable to open com port (Error: 2)");
    EXPECT_EQ(r.lines[3], late + "\tDT123456\t02123456\t1235.00\t1234\tОнлайн\t-\tnot read: date");
}

TEST_F(FdqueryTest, JsonLinesCarryTheSameFieldsWithNullWhereNothingWasRead) {
    const QString good = port(simulator());
    const QString noDate = port(simulator({"--fault", "readDT=silent", "--url", "http://x/"}));
    const QString missing = missingPort(dir);
    const Result r = run({"--json", "--stdin", "status", good, noDate, missing});
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(r.lines.size(), 3);

    std::vector<QJsonObject> objects;
    for (const QString& line : r.lines) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects.push_back(doc.object());
    }
    const QJsonObject& a = objects[0];
    EXPECT_EQ(a["port"].toString(), good);
    EXPECT_EQ(a["number"].toString(), "DT123456");
    EXPECT_EQ(a["fin"].toString(), "02123456");
    EXPECT_DOUBLE_EQ(a["total"].toDouble(), 1235.0);
    EXPECT_EQ(a["lastSentDoc"].toString(), "1234");
    EXPECT_EQ(a["online"], QJsonValue(true));
    EXPECT_EQ(a["date"].toString(), "2024-03-15");
    EXPECT_TRUE(a["error"].isNull());
    EXPECT_TRUE(a["skipped"].toArray().isEmpty());
    EXPECT_TRUE(a["ms"].isDouble());

    const QJsonObject& b = objects[1];
    EXPECT_TRUE(b["date"].isNull());
    EXPECT_EQ(b["online"], QJsonValue(false)) << "read, and another address";
    EXPECT_EQ(b["skipped"].toArray(), QJsonArray({"date"}));

    const QJsonObject& c = objects[2];
    EXPECT_EQ(c["error"].toString(), "Unable to open com port (Error: 2)");
    for (const char* key : {"number", "fin", "total", "lastSentDoc", "online", "date"}) {
        EXPECT_TRUE(c[key].isNull()) << key;
    }
}

TEST_F(FdqueryTest, AccessIsCheckedBeforeAnyPortIsOpened) {
    const QString sim = port(simulator());
    struct Case {
        const char* name;
        QByteArray input;
        const char* reason;
    };
    for (const Case& c :
         {Case{"wrong", "not-the-password\n", FDQUERY_NAME ": wrong login password\n"},
          Case{"none", "", FDQUERY_NAME ": standard input ended before Login password\n"}}) {
        const Result r = run({"--stdin", "status", sim}, c.input);
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_EQ(r.err, c.reason) << c.name;
        EXPECT_TRUE(r.lines.isEmpty()) << c.name;
    }
    QFile log(logs[0]);
    EXPECT_TRUE(!log.exists() || log.size() == 0) << "the device got a request";
}

TEST_F(FdqueryTest, AStoreWithoutTheSecretsIsAOneLineRefusal) {
    store->remove(fd::kDatabasePassword);
    const Result r = run({"--stdin", "status", port(simulator())});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("DatabasePassword")) << r.err.toStdString();
}

TEST_F(FdqueryTest, UsageErrorsSayWhyAndPointToHelp) {
    for (const QStringList& args : {QStringList{}, QStringList{"status"}, QStringList{"stat", "x"},
                                    QStringList{"restart", "a", "b"}, QStringList{"--bogus"},
                                    QStringList{"--json", "restart", "a"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        const QStringList err = r.err.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(err.size(), 2) << r.err.toStdString();
        EXPECT_TRUE(err[0].startsWith(FDQUERY_NAME ": "));
        EXPECT_EQ(err[1], "Try '" FDQUERY_NAME " --help' for more information.");
    }
}

TEST_F(FdqueryTest, RestartTellsEachStepThenTheStatusAndItsTraceHidesTheAccessCode) {
    const QString sim = port(simulator());
    const QString tracePath = dir.filePath("restart.trace");
    const Result r = run({"--stdin", "--trace", tracePath, "restart", sim});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList expected = {"access code", "ping 111", "info MOD VER FDIN FMIN",
                                  "ping reboot", "reboot",   "wait 6 s",
                                  "ping reboot", "wait 3 s", "ping reboot",
                                  "ping",        "identity", "info SN VER HW",
                                  "reopen"};
    ASSERT_EQ(r.lines.size(), expected.size() + 2) << r.lines.join('\n').toStdString();
    EXPECT_EQ(r.lines[0], sim + "\trestart: open");
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.lines[i + 1], sim + "\trestart: " + expected[i]);
    }
    EXPECT_EQ(r.lines.back(), sim + kGoodLine);

    QFile file(tracePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray trace = file.readAll();
    // The restart sends the code once, as a line command; the device got it.
    EXPECT_EQ(trace.count("Send0D " + QByteArray(sizeof kAccessCode - 1, '*') + "\n"), 1)
        << trace.toStdString();
    EXPECT_FALSE(trace.contains(kAccessCode));
    EXPECT_FALSE(trace.contains(QByteArray(kAccessCode).toHex(' ').toUpper()))
        << "the code's bytes in hex";
    EXPECT_TRUE(trace.contains("SendCmd1b reboot\n"));
    EXPECT_EQ(QString::fromLatin1(trace).count(
                  QRegularExpression("^== fdlink trace 2, run \\d+-\\d+: " FDQUERY_NAME " ",
                                     QRegularExpression::MultilineOption)),
              2)
        << "opened, and opened again";
}

/// A trace's runs by their ids: each run's header and lines, in the order written.
std::map<QString, QStringList> runsOf(const QString& trace) {
    static const QRegularExpression header("^== fdlink trace 2, run (\\S+): ");
    static const QRegularExpression line("^(\\S+) \\[ *\\d+ ms\\] ");
    std::map<QString, QStringList> runs;
    for (const QString& text : trace.split('\n', Qt::SkipEmptyParts)) {
        const auto h = header.match(text);
        const auto l = line.match(text);
        EXPECT_TRUE(h.hasMatch() || l.hasMatch()) << "a line of no run: " << text.toStdString();
        runs[h.hasMatch() ? h.captured(1) : l.captured(1)].push_back(text);
    }
    return runs;
}

TEST_F(FdqueryTest, TheTraceHasARunPerPortEachLineTaggedAndIsItsOwnersAlone) {
    const QString a = port(simulator());
    const QString b = port(simulator({"--fault", "readDT=silent"}));
    const QString tracePath = dir.filePath("status.trace");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(run({"--stdin", "--trace", tracePath, "status", a, b}).code, 1);
    }
    QFile file(tracePath);
#ifndef _WIN32
    // On Windows the file's access list is the owner's alone; Wine does not keep access
    // lists, so there is nothing to read back there.
    EXPECT_EQ(file.permissions() &
                  ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
              QFile::Permissions())
        << "readable by others: " << file.permissions().toInt();
#endif
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(file.readAll());
    for (const QString& p : {a, b}) {
        EXPECT_EQ(trace.count(", port " + p + ", "), 2) << "appended, one run per port and round";
    }
    // The ports' exchanges went into the file as they ended, mixed; each line says its run,
    // and each run is its header and then its five exchanges whole.
    const auto runs = runsOf(trace);
    ASSERT_EQ(runs.size(), 4u) << trace.toStdString();
    for (const auto& [id, lines] : runs) {
        EXPECT_TRUE(lines[0].startsWith("== fdlink trace 2, run " + id + ": " FDQUERY_NAME " "))
            << lines[0].toStdString();
        EXPECT_EQ(lines.filter(QRegularExpression("\\] (SendCMD|Send0D) ")).size(), 5)
            << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter(QRegularExpression("\\]   [=!] ")).size(), 5);
    }
    EXPECT_TRUE(trace.contains("  = 0\n")) << "the silent date request failed";
}

#ifndef _WIN32
TEST_F(FdqueryTest, ATracePathThatIsNoFileOfTheUsersIsRefusedBeforeThePassword) {
    const QString sim = port(simulator());
    const QString own = dir.filePath("own.trace");
    ASSERT_TRUE(QFile(own).open(QIODevice::WriteOnly));
    struct Case {
        const char* name;
        QString path;
        bool (*make)(const QString& path, const QString& own);
        const char* why;
    };
    const Case cases[] = {
        {"fifo", dir.filePath("fifo.trace"),
         [](const QString& p, const QString&) {
             return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0;
         },
         "it is a FIFO or a socket, not a file"},
        {"link", dir.filePath("link.trace"),
         [](const QString& p, const QString& target) { return QFile::link(target, p); },
         "it is a symbolic link"},
        {"device", "/dev/null", [](const QString&, const QString&) { return true; },
         "it is a device, not a file"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.make(c.path, own)) << c.name;
        // No password on standard input: one asked for first would end the run there.
        const Result r = run({"--stdin", "--trace", c.path, "status", sim}, "");
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_EQ(r.err, "fdquery: Cannot open the trace file " + c.path + ": " + c.why + "\n")
            << c.name;
        EXPECT_TRUE(r.lines.isEmpty()) << c.name;
    }
    EXPECT_EQ(QFile(own).size(), 0) << "written through the link";
    EXPECT_EQ(QFile(logs[0]).size(), 0) << "the device got a request";
}

/// Runs fdquery with the largest file it may write lowered to bytes (SIGXFSZ ignored, so
/// that a write past it fails instead of ending the program).
Result runWithFileLimit(const QStringList& args, const QProcessEnvironment& env, rlim_t bytes) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([bytes] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(FDQUERY_PATH, args);
    process.write(QByteArray(kLogin) + "\n");
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST_F(FdqueryTest, ATraceWriteThatFailsEndsTheRunWithItsReasonAndLeavesTheTraceWhole) {
    const QString sim = port(simulator());
    const QString tracePath = dir.filePath("small.trace");
    // Room for the header and an exchange or two, not for the whole query.
    const Result r =
        runWithFileLimit({"--stdin", "--trace", tracePath, "status", sim}, environment(), 1200);
    EXPECT_EQ(r.code, 1);
    // The system's reason follows, in the locale's language: the same on both lines.
    const QString prefix = "fdquery: Cannot write the trace file " + tracePath + ": ";
    ASSERT_TRUE(r.err.startsWith(prefix)) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    const QString reason = r.err.mid(9).trimmed();
    ASSERT_EQ(r.lines.size(), 1) << r.lines.join('\n').toStdString();
    EXPECT_TRUE(r.lines[0].startsWith(sim + "\tDT123456\t02123456\t")) << r.lines[0].toStdString();
    EXPECT_TRUE(r.lines[0].endsWith("error: " + reason)) << r.lines[0].toStdString();

    QFile file(tracePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(file.readAll());
    EXPECT_LE(trace.size(), 1200);
    const qsizetype written = trace.count(QRegularExpression("\\] SendCMD "));
    EXPECT_GE(written, 1) << trace.toStdString();
    EXPECT_LT(written, 5) << trace.toStdString();
    EXPECT_TRUE(trace.contains(QRegularExpression("\\]   = \\d+\\n$")))
        << "exchanges whole, nothing of the one that failed: " << trace.toStdString();
    // The device saw the exchanges written and the one whose writing failed, no more.
    std::ifstream log(logs[0].toStdString());
    std::string line;
    qsizetype requests = 0;
    while (std::getline(log, line)) {
        ++requests;
    }
    EXPECT_EQ(requests, written + 1);
}

/// The lock file Qt keeps for a port while it is open.
QString lockFileOf(const QString& port) {
    QString name = port;
    name.remove(0, QStringLiteral("/dev/").size());
    name.replace('/', '_');
    return "/var/lock/LCK.." + name;
}

TEST_F(FdqueryTest, SigintOrSigtermDuringARestartClosesThePortAndKeepsTheExchangesDone) {
    for (const auto& [signal, name] :
         {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
        const QString sim = port(simulator());
        const QString tracePath = dir.filePath(QString("stopped-%1.trace").arg(name));
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(FDQUERY_PATH, {"--stdin", "--trace", tracePath, "restart", sim});
        process.write(QByteArray(kLogin) + "\n");
        process.closeWriteChannel();
        QByteArray out;
        while (!out.contains("restart: wait 6 s\n") && process.waitForReadyRead(20000)) {
            out += process.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("restart: wait 6 s\n")) << out.toStdString();
        EXPECT_TRUE(QFile::exists(lockFileOf(sim))) << "the port is held while it runs";
        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(5000)) << name << ": it did not stop at once";
        out += process.readAllStandardOutput();

        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << name << ": not ended by it";
        EXPECT_EQ(process.exitCode(), signal);
        EXPECT_EQ(process.readAllStandardError(), QByteArray("fdquery: stopped by ") + name + "\n");
        EXPECT_TRUE(out.endsWith(sim.toUtf8() + "\terror: stopped by " + name + "\n"))
            << out.toStdString();
        EXPECT_FALSE(QFile::exists(lockFileOf(sim))) << name << ": a stale lock file";

        QFile file(tracePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString trace = QString::fromUtf8(file.readAll());
        // The access code and the four escape-framed commands before the pause, each whole.
        const auto runs = runsOf(trace);
        ASSERT_EQ(runs.size(), 1u) << trace.toStdString();
        const QStringList& lines = runs.begin()->second;
        EXPECT_EQ(lines.filter(QRegularExpression("\\] (Send0D|SendCmd1b) ")).size(), 5)
            << trace.toStdString();
        EXPECT_EQ(lines.filter(QRegularExpression("\\]   = ")).size(), 5);
        EXPECT_TRUE(lines.last().contains("]   = ")) << "the reboot's result last";
        EXPECT_EQ(lines.filter(QRegularExpression("\\] SendCmd1b reboot$")).size(), 1);
    }
}

TEST_F(FdqueryTest, APortThatRunsPastItsBoundIsReportedAsNotAnsweringAndTheOthersAreNot) {
    // Every reply's second half a byte at a time, each within the gap a reply may leave
    // between bytes, and the two line replies near the longest a reply may be: each exchange
    // runs to its own deadline, which allows for such a reply at the line's speed, and
    // together they run past the port's bound.
    std::vector<std::string> dribbling = {"--last-doc", std::string(31000, '7'), "--url",
                                          "http://" + std::string(31000, 'u') + "/"};
    for (const char* command : {"readFU", "readDT", "readvt", "fbdata", "nraurl"}) {
        dribbling.insert(dribbling.end(), {"--fault", std::string(command) + "=trickle:90"});
    }
    const QString slow = port(simulator(dribbling));
    const QString good = port(simulator());
    const Result r = run({"--json", "--stdin", "status", slow, good});
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(r.lines.size(), 2) << r.err.toStdString();
    const QJsonObject s = QJsonDocument::fromJson(r.lines[0].toUtf8()).object();
    const QJsonObject g = QJsonDocument::fromJson(r.lines[1].toUtf8()).object();
    EXPECT_TRUE(s["error"].toString().startsWith("the device does not answer"))
        << r.lines[0].toStdString();
    EXPECT_LE(s["ms"].toInt(), 11000) << "the status query's bound is 10 s";
    EXPECT_TRUE(g["error"].isNull()) << r.lines[1].toStdString();
    EXPECT_TRUE(g["skipped"].toArray().isEmpty());
    EXPECT_FALSE(QFile::exists(lockFileOf(slow)));
}
#endif

TEST_F(FdqueryTest, ASimulatorReplayingATraceAnswersAsTheTracedDeviceDid) {
    // A device unlike the simulator's defaults, one of whose replies never came.
    const QString shop = port(simulator({"--number", "XY000042", "--fin", "77000001", "--date",
                                         "29-02-28", "--turnover", "000000000150,000000000025",
                                         "--last-doc", "98765", "--fault", "fbdata=silent"}));
    const QString tracePath = dir.filePath("shop.trace");
    const Result atShop = run({"--stdin", "--trace", tracePath, "status", shop});
    ASSERT_EQ(atShop.lines.size(), 1);
    EXPECT_EQ(atShop.lines[0],
              shop + "\tXY000042\t77000001\t1.75\t-\tОнлайн\t2028-02-29\tnot read: lastSentDoc");

    const QString desk = port(simulator({"--replay", tracePath.toStdString()}));
    const Result atDesk = run({"--stdin", "status", desk});
    EXPECT_EQ(atDesk.code, atShop.code);
    ASSERT_EQ(atDesk.lines.size(), 1);
    EXPECT_EQ(atDesk.lines[0], desk + atShop.lines[0].mid(shop.size()));

    // Every recorded reply is used up: a second query finds none and the device is silent.
    const Result again = run({"--stdin", "status", desk});
    ASSERT_EQ(again.lines.size(), 1);
    EXPECT_TRUE(again.lines[0].endsWith("error: the device does not answer"))
        << again.lines[0].toStdString();
}

} // namespace

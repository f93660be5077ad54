// fdquery end to end: the built tool as a child process, in a settings folder and keyring
// of its own, against several simulators at once.
#include "store/credentials.h"
#include "store/passwords.h"
#include "store/push_settings.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"
#include "support/devsim_process.h"
#include "support/keyring_fixture.h"
#include "support/odd_paths.h"
#include "support/tool_process.h"

#ifndef _WIN32
#include "support/file_mode.h"
#include "support/full_disk.h"
#include "support/port_holder.h"

#include <sys/stat.h>
#endif

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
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

// The fixture writes this one value to the credential store and also creates the database with it.
// The tool learns it from the store, so a test that removes the stored copy leaves a database
// which fdquery cannot open.
constexpr char kDbPassword[] = "db-pass-7731";
// Sixteen characters, and the length matters: the restart test expects the trace to hold one
// asterisk for each, taken as sizeof minus one for the closing zero. Both the text and its hex
// form are searched for in the trace, so the value must not occur there by chance.
constexpr char kAccessCode[] = "access-code-8842";
// A login password rather than a user name: SetUp adds it to the passwords table, and run() feeds
// it to standard input unless a test passes other input.
constexpr char kLogin[] = "operator";
// The server address in the tool's settings. A simulator started without --url counts as online
// against it, while one given another address with --url is read normally but reported as not
// online.
constexpr char kUrl[] = "http://127.0.0.1:8080/fdmon3/FDMonitorPort";
// The answer of a simulator with default options: number, fin, turnover, last sent document,
// online caption and date. It starts with a tab so that a test can write port + kGoodLine for the
// whole output line.
const QString kGoodLine = "\tDT123456\t02123456\t1235.00\t1234\tОнлайн\t2024-03-15";

/// A port that is not there: on Windows a COM port nobody has, elsewhere a path.
QString missingPort(const QTemporaryDir& dir) {
#ifdef _WIN32
    (void)dir;
    // The name has no folder in it, so the test's own folder is of no use here; the cast keeps the
    // unused parameter from raising a warning.
    return "COM199";
#else
    // Lies in the test's own temporary folder, where nothing creates it, so opening it fails with
    // error 2 whatever devices the machine has.
    return dir.filePath("no-such-port");
#endif
}

/// Every command of the device silent: a device that does not answer.
std::vector<std::string> silentDevice() {
    // Gives ten strings, an option and its value for each of the five commands. These are the five
    // exchanges of a status query: with only one of them silent the port still has values to show,
    // and only with none answered does its line say that the device does not answer.
    std::vector<std::string> args;
    for (const char* command : {"readFU", "readDT", "readvt", "fbdata", "nraurl"}) {
        args.insert(args.end(), {"--fault", std::string(command) + "=silent"});
    }
    return args;
}

/// A metrics file as Prometheus' text format has it: each sample's value by its series
/// ("name{labels}" as written), and the families named by HELP and TYPE lines, in order.
struct Metrics {
    // The key is everything before the value, labels included and still escaped, so a lookup must
    // spell the labels in the same order and form as the file does.
    std::map<QString, QString> samples;
    QStringList help;
    QStringList type;

    /// The value of a series; empty when it is not there.
    QString value(const QString& series) const {
        const auto found = samples.find(series);
        return found == samples.end() ? QString() : found->second;
    }
};

// An unreadable file is recorded as a failure but does not stop the caller, which gets an empty
// Metrics. Checks that a series is absent would then pass, but the test has already failed by that
// point.
Metrics readMetrics(const QString& path) {
    Metrics m;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return m;
    }
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.endsWith('\n')) << "the collectors want a last line feed";
    // Splitting at line feeds alone is what the format allows: a line feed inside a label is
    // written as a backslash and n, while a carriage return or a tab stays as it is and must not
    // end the line.
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("# HELP ")) {
            // Counted from 0, field 0 is the hash sign, field 1 the word HELP and field 2 the
            // family's name; the help text after it is dropped. A family described twice is listed
            // twice, which the metrics test relies on to find a family split in pieces.
            m.help << line.section(' ', 2, 2);
        } else if (line.startsWith("# TYPE ")) {
            m.type << line.section(' ', 2, 2);
        } else {
            // The last space, not the first, because label values may hold spaces themselves. A
            // line ending in error="Unable to open com port (Error: 2)"} 1 is cut before the final
            // 1, and the whole error text stays in the key.
            const qsizetype space = line.lastIndexOf(' ');
            m.samples[line.left(space)] = line.mid(space + 1);
        }
    }
    return m;
}

/// The series text of a metric of port, with more labels already in the file's form.
QString series(const char* name, const QString& port, const QString& more = {}) {
    // For a port P and the label state="opened" this gives
    // fdlink_port_state{port="P",state="opened"}; without more labels there is no comma. Nothing
    // is escaped here, so more has to come with its quotes and backslashes already written as in
    // the file. All three places are filled in one call, so a percent sign in a port's name is not
    // taken for a place.
    return QString("%1{port=\"%2\"%3}").arg(name, port, more.isEmpty() ? "" : "," + more);
}

#ifndef _WIN32
/// promtool, the Prometheus server's own checker, finds nothing to say about the file.
void expectPromtoolAccepts(const QString& path) {
    // The file goes in on standard input, which is where "promtool check metrics" reads from. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    QProcess promtool;
    promtool.setStandardInputFile(path);
    promtool.start(PROMTOOL_PATH, {"check", "metrics"});
    ASSERT_TRUE(promtool.waitForFinished(30000)) << PROMTOOL_PATH;
    EXPECT_EQ(promtool.exitCode(), 0);
    // Both output channels must be empty as well as the exit status 0, so that a remark promtool
    // makes without failing the file is caught too.
    EXPECT_EQ(promtool.readAllStandardOutput() + promtool.readAllStandardError(), "")
        << path.toStdString();
}
#endif

// What a test sees of a finished run. Empty lines of standard output are dropped, so lines.size()
// counts the lines with text, while err is kept as written so that its line feeds can be counted.
struct Result {
    int code = -1;
    QStringList lines; // standard output
    QString err;
};

// Gives each test a settings file, a stored pair of secrets and an encrypted database with one
// login password, then runs the real programs against them. The simulators it starts live until
// the test ends. The folder dir and the credential store come from the base class.
class FdqueryTest : public fdtest::KeyringTest {
public:
    // The base class goes first, since the folder and the store used below are its own. The
    // settings name the database and the server address, the store gets both secrets, and the
    // database is created with the same password the store holds. The database object goes out of
    // scope at the end, before a test starts any tool.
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
        // Numbered by the simulators already running, so the first logs to sim0.log and the second
        // to sim1.log, and logs[i] belongs to sims[i]. Tests that look at logs[0] depend on the
        // simulator in question being started first.
        const std::string log = dir.filePath(QString("sim%1.log").arg(sims.size())).toStdString();
        args.insert(args.end(), {"--log", log});
        logs.push_back(QString::fromStdString(log));
        // The vector holds pointers, so the reference returned stays valid when later simulators
        // make the vector grow.
        return *sims.emplace_back(std::make_unique<DevsimProcess>(std::move(args)));
    }

    // Runs fdquery, or the setup tool when its path is given, and waits for the result. The
    // default input is the right login password, so a test of refused access must pass its own
    // input; an empty one means that standard input ends at once.
    Result run(const QStringList& args, const QByteArray& input = QByteArray(kLogin) + "\n",
               const QString& program = FDQUERY_PATH) {
        const fdtest::ToolResult done = fdtest::runTool(program, args, environment(), input);
        return {done.code, done.out.split('\n', Qt::SkipEmptyParts), done.err};
    }

    /// The test's settings folder and, once cutOffCredentialStore() ran, no way to the
    /// credential store.
    QProcessEnvironment environment() const {
        // Built anew for each run, so a change to boundMs or noStore counts from the next run on.
        // It starts from the test's own environment, which is how the locale of the second run of
        // the suite reaches the tool.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(fdtest::kConfigVariable, QDir::toNativeSeparators(dir.filePath("config")));
        // Set only when a test asks for it; otherwise the program runs with the bound it has built
        // in.
        if (!boundMs.isEmpty()) {
            env.insert("FDLINK_QUERY_BOUND_MS", boundMs);
        }
        if (noStore) {
            // The Secret Service is reached over the session bus.
            env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
        }
        return env;
    }

    /// The secrets removed from the store, and on Linux the store itself out of reach.
    void cutOffCredentialStore() {
        // Removing the secrets alone would show only that the tool does without their values. With
        // the session bus address pointing at nothing as well, a run that so much as needs to
        // reach the store cannot do so on Linux.
        store->remove(fd::kDatabasePassword);
        store->remove(fd::kServiceAccessCode);
#ifndef _WIN32
        noStore = true;
#endif
    }

    // Read by environment() and set by cutOffCredentialStore(); nothing in the fixture sets it
    // back, so the store stays out of reach for the rest of the test.
    bool noStore = false;
    /// The ports' time bound the program runs with, in ms; empty: its own.
    QString boundMs;

    static QString port(const DevsimProcess& sim) {
        return QString::fromStdString(sim.port());
    }

    // Owns the simulators. As a member of the derived class it is destroyed before the base
    // class's members.
    std::vector<std::unique_ptr<DevsimProcess>> sims;
    QStringList logs;
};

// The suite runs a second time in the Bulgarian locale (FDTEST_LOCALE names it), whose
// decimal separator is a comma: that run must really be in it, or it proves nothing.
TEST(Locale, TheLocaleOfTheRunIsInForce) {
    // Without the variable this is the ordinary run and the test is skipped, not passed, so the
    // report shows which of the two runs took place.
    const QByteArray expected = qgetenv("FDTEST_LOCALE");
    if (expected.isEmpty()) {
        GTEST_SKIP() << "not the run in another locale";
    }
    ASSERT_NE(std::setlocale(LC_ALL, expected.constData()), nullptr)
        << expected.constData() << " is not installed (scripts/deps.sh makes it)";
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    // Put back because the locale belongs to the whole process: a decimal comma left in force
    // would change how later tests in it read and write numbers through the C library.
    std::setlocale(LC_ALL, "C");
}

// The ports are asked for in the order 2, 0, 3, 1, which is neither the order they were started in
// nor its reverse. Output in the order of starting would therefore fail here.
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

// Four ports with four different results in one run. The exit status is 1, yet each port has its
// line in the place it was given, and the good port's line is the same as when it is queried
// alone.
TEST_F(FdqueryTest, AFailingPortIsReportedOnItsLineAndTheOthersAnswer) {
    const QString good = port(simulator());
    const QString silent = port(simulator(silentDevice()));
    const QString missing = missingPort(dir);
    // One step of five is silent: the other fields keep their values, the date becomes a dash and
    // the line ends with the name of the step that was not read. Such a port alone is enough for
    // exit status 1, as the trace test further down shows.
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
    // Two separate things differ here: the date is never answered, and the address is answered but
    // is not the one in the settings. The first must come out as null, the second as false.
    const QString noDate = port(simulator({"--fault", "readDT=silent", "--url", "http://x/"}));
    const QString missing = missingPort(dir);
    const Result r = run({"--json", "--stdin", "status", good, noDate, missing});
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(r.lines.size(), 3);

    std::vector<QJsonObject> objects;
    for (const QString& line : r.lines) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        // Each line is parsed by itself, so the output must be one complete object per line and
        // not one array over several lines.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects.push_back(doc.object());
    }
    const QJsonObject& a = objects[0];
    EXPECT_EQ(a["port"].toString(), good);
    EXPECT_EQ(a["number"].toString(), "DT123456");
    EXPECT_EQ(a["fin"].toString(), "02123456");
    EXPECT_DOUBLE_EQ(a["total"].toDouble(), 1235.0);
    EXPECT_EQ(a["lastSentDoc"].toString(), "1234");
    // Compared as a JSON value, not through toBool(), which turns null and a missing key into
    // false. For the second port that would hide the difference between an address that was not
    // read and one that is another server's.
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
        // The key must be there with the value null. A key left out would give an undefined value,
        // for which isNull() is false, so a reader of the output can count on finding all six
        // names.
        EXPECT_TRUE(c[key].isNull()) << key;
    }
}

// Two refusals, a wrong password and an input that ends before one is given. Both end with status
// 3, one line on standard error and nothing on standard output.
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
        EXPECT_EQ(r.code, 3) << c.name;
        EXPECT_EQ(r.err, c.reason) << c.name;
        EXPECT_TRUE(r.lines.isEmpty()) << c.name;
    }
    // The simulator logs the requests it receives, so an absent or empty log shows that no command
    // reached the device in either case.
    QFile log(logs[0]);
    EXPECT_TRUE(!log.exists() || log.size() == 0) << "the device got a request";
}

TEST_F(FdqueryTest, AStoreWithoutTheSecretsIsAOneLineRefusal) {
    // Only the database password is removed and the access code stays, so the message has to name
    // the very secret that is missing.
    store->remove(fd::kDatabasePassword);
    const Result r = run({"--stdin", "status", port(simulator())});
    EXPECT_EQ(r.code, 3);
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
        ASSERT_EQ(err.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(err[0].startsWith(FDQUERY_NAME ": "));
        EXPECT_TRUE(err[0].endsWith("; see " FDQUERY_NAME " --help")) << err[0].toStdString();
    }
}

TEST_F(FdqueryTest, APortGivenTwiceUnderAnyOfItsNamesIsAUsageError) {
#ifdef _WIN32
    // Under Wine the simulator's port is already a link of its own, a COM name.
    const QString sim = port(simulator());
#else
    const QString link = dir.filePath("by-id-link");
    const QString sim = port(simulator({"--link", link.toStdString()}));
#endif
    const QString missing = missingPort(dir);
    struct Case {
        const char* name;
        QStringList ports;
    };
    std::vector<Case> cases = {
        {"the same name", {sim, port(simulator()), sim}},
        {"a missing port twice", {missing, missing}},
    };
#ifdef _WIN32
    // Windows names a COM port in any case, and with or without the device prefix.
    cases.push_back({"another case", {sim, sim.toLower()}});
    cases.push_back({"the device path", {"\\\\.\\" + sim, sim}});
#else
    // The same device reached by another path: the symlink (as /dev/serial/by-id/...
    // links to /dev/ttyUSB0), the device file itself and its name under /dev.
    const QString device = QFileInfo(link).canonicalFilePath();
    ASSERT_TRUE(device.startsWith("/dev/")) << device.toStdString();
    cases.push_back({"a symlink and its device", {link, device}});
    cases.push_back({"a path and a name under /dev", {device.mid(5), device}});
#endif
    for (const Case& c : cases) {
        const Result r = run(QStringList{"--stdin", "status"} + c.ports);
        EXPECT_EQ(r.code, 2) << c.name << ": " << r.lines.join('\n').toStdString();
        const QStringList err = r.err.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(err.size(), 1) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(err[0].contains("given twice")) << c.name << ": " << err[0].toStdString();
        EXPECT_TRUE(r.lines.isEmpty()) << c.name;
    }
    for (const QString& path : logs) {
        QFile log(path);
        EXPECT_TRUE(!log.exists() || log.size() == 0) << "a device got a request";
    }
}

TEST_F(FdqueryTest, TheMetricsFileHoldsEachPortsValuesAndIsReplacedWhole) {
    const QString good = port(simulator());
    const QString other = port(simulator({"--url", "http://10.0.0.9/other"}));
    const QString silent = port(simulator(silentDevice()));
    const QString missing = missingPort(dir);
    // Device texts with quotes and backslashes, and line breaks and a tab where the
    // simulator's command line can carry them (the Windows tests' broker takes lines).
#ifdef _WIN32
    const QString odd = port(simulator({"--number", "D\"\\1\"\\23", "--last-doc", "7\"7"}));
    // The device's number holds two quotes and two backslashes. In the file each of them has a
    // backslash before it; the raw string shows the text exactly as the file has it.
    const QString oddInfo = R"(number="D\"\\1\"\\23",fin="02123456")";
#else
    // The options hold real control characters. In the expected text a quote, a backslash and a
    // line feed become two characters each, while the carriage return and the tab stay as they
    // are, which is why the string is put together from raw pieces and plain ones.
    const QString odd = port(
        simulator({"--number", "D\"\\\n\"\\23", "--fin", "02\r\n\t\"45", "--last-doc", "7\n7"}));
    const QString oddInfo =
        QString(R"(number="D\"\\\n\"\\23",fin="02)") + "\r" + R"(\n)" + "\t" + R"(\"45")";
    // Another program holds this one: busy, not waited for.
    const QString busy = port(simulator());
    // Must hold the port before fdquery starts and keep it until the run is over. The expected
    // state is "busy" with error 16, as against "missing" with error 2 for the port that does not
    // exist.
    fdtest::PortHolder holder(HOLD_PORT_PATH, busy.toStdString());
    ASSERT_TRUE(holder.holding());
#endif
    QStringList ports = {good, other, silent, missing, odd};
#ifndef _WIN32
    ports << busy;
#endif
    ASSERT_TRUE(QDir(dir.path()).mkpath("textfile"));
    const QString file = dir.filePath("textfile/fdlink.prom");
    // Whole seconds taken on either side of the run, between which each port's timestamp has to
    // fall. The upper check allows one second more, because currentSecsSinceEpoch() drops the
    // fraction and the tool's value may have one.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Result r = run(QStringList{"--stdin", "--prometheus", file, "status"} + ports);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_EQ(r.lines.size(), ports.size()) << "the usual output too";
#ifndef _WIN32
    expectPromtoolAccepts(file);
#endif
    const Metrics m = readMetrics(file);
    EXPECT_EQ(m.help, m.type);
    // A copy, since removeDuplicates() changes the list and returns how many entries it took out.
    // Comparing help with type before this shows that both kinds of line name the same families in
    // the same order.
    QStringList families = m.help;
    EXPECT_EQ(families.removeDuplicates(), 0) << "a family in one piece";

    // Each series and its value; "" for a series that must be absent.
    const QString opened = "state=\"opened\"";
    struct Expected {
        QString series;
        QString value;
    };
    // Absence is checked as strictly as values. A silent device has no online or turnover series
    // at all, since a 0 would read as a real measurement, whereas up is 0 and the port state is
    // still "opened". The step outcomes tell a step that was skipped from one that was not run
    // because the port never opened.
    std::vector<Expected> expected = {
        {series("fdlink_device_info", good, R"(number="DT123456",fin="02123456")"), "1"},
        {series("fdlink_device_online", good), "1"},
        {series("fdlink_turnover", good), "1235.00"},
        {series("fdlink_last_sent_document", good), "1234"},
        {series("fdlink_device_date_seconds", good), "1710460800"}, // 2024-03-15
        {series("fdlink_device_up", good), "1"},
        {series("fdlink_port_state", good, opened), "1"},
        {series("fdlink_step_outcome", good, R"(step="serverAddress",outcome="read")"), "1"},

        {series("fdlink_device_online", other), "0"},
        {series("fdlink_turnover", other), "1235.00"},

        {series("fdlink_device_up", silent), "0"},
        {series("fdlink_port_state", silent, opened), "1"},
        {series("fdlink_step_outcome", silent, R"(step="identity",outcome="skipped")"), "1"},
        {series("fdlink_step_outcome", silent, R"(step="identity",outcome="read")"), "0"},
        {series("fdlink_device_online", silent), ""},
        {series("fdlink_turnover", silent), ""},
        {series("fdlink_device_info", silent, R"(number="",fin="")"), ""},

        {series("fdlink_device_up", missing), "0"},
        {series("fdlink_port_state", missing, "state=\"missing\""), "1"},
        {series("fdlink_port_state", missing, opened), "0"},
        {series("fdlink_port_held_seconds", missing), ""},
        {series("fdlink_query_error_info", missing,
                R"x(error="Unable to open com port (Error: 2)")x"),
         "1"},
        {series("fdlink_step_outcome", missing, R"(step="date",outcome="not_run")"), "1"},

        {series("fdlink_device_info", odd, oddInfo), "1"},
        {series("fdlink_turnover", odd), "1235.00"},
        {series("fdlink_last_sent_document", odd), ""}, // not a number
    };
#ifndef _WIN32
    expected.push_back({series("fdlink_port_state", busy, "state=\"busy\""), "1"});
    expected.push_back({series("fdlink_device_up", busy), "0"});
    expected.push_back({series("fdlink_query_error_info", busy,
                               R"x(error="Unable to open com port (Error: 16)")x"),
                        "1"});
#endif
    for (const Expected& e : expected) {
        const auto found = m.samples.find(e.series);
        if (e.value.isEmpty()) {
            EXPECT_EQ(found, m.samples.end()) << e.series.toStdString() << " is there";
        } else if (found == m.samples.end()) {
            ADD_FAILURE() << e.series.toStdString() << " is missing";
        } else {
            EXPECT_EQ(found->second, e.value) << e.series.toStdString();
        }
    }
    for (const QString& p : ports) {
        const double at = m.value(series("fdlink_query_timestamp_seconds", p)).toDouble();
        EXPECT_GE(at, before) << p.toStdString();
        EXPECT_LE(at, after + 1) << p.toStdString();
        const bool wasOpened = m.value(series("fdlink_port_state", p, opened)) == "1";
        // How long a port was held makes sense only for one that was opened: the silent port has
        // the series, the missing and the busy ones do not.
        EXPECT_EQ(m.samples.count(series("fdlink_port_held_seconds", p)), wasOpened ? 1U : 0U)
            << p.toStdString();
    }

    // The next run replaces the file whole: only its own ports are in it, nothing is left
    // beside it, and (on Linux, where a file open for reading can be renamed over) a reader
    // that had the old file open reads all of the old one.
#ifndef _WIN32
    QFile reader(file);
    // Opened before the second run and read only after it. The open handle also keeps the old
    // file's inode in use, so the new file cannot be given the same number and the inode
    // comparison below cannot fail by chance.
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    struct stat old {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &old), 0);
#endif
    EXPECT_EQ(run({"--stdin", "--prometheus", file, "status", good}).code, 0);
    const Metrics next = readMetrics(file);
    EXPECT_EQ(next.samples.count(series("fdlink_turnover", good)), 1U);
    for (const auto& [name, value] : next.samples) {
        // The remaining ports of the first run must be gone. Were the file added to or merged,
        // their old values would stay in it and look current.
        EXPECT_TRUE(name.contains("{port=\"" + good + "\"")) << name.toStdString();
    }
    // Hidden files are listed as well, so that a temporary file left over with a leading dot would
    // be noticed.
    EXPECT_EQ(QDir(dir.filePath("textfile")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"fdlink.prom"});
#ifndef _WIN32
    struct stat now {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino) << "written over in place, not renamed over";
    EXPECT_EQ(now.st_mode & 0777, 0644U) << "the collector runs as another user";
    const QByteArray whole = reader.readAll();
    EXPECT_TRUE(whole.contains("fdlink_device_online{port=\"" + other.toUtf8() + "\"} 0\n"));
    EXPECT_TRUE(whole.endsWith("\n"));
#endif

    // A file that cannot be written fails the run, after the usual output.
    const QString nowhere = dir.filePath("no-such-folder/fdlink.prom");
    const Result failed = run({"--stdin", "--prometheus", nowhere, "status", good});
    // Status 4 although the port answered, and its line is printed all the same: a failure to
    // write the metrics does not cost the reading.
    EXPECT_EQ(failed.code, 4);
    EXPECT_EQ(failed.lines, QStringList{good + kGoodLine});
    EXPECT_TRUE(failed.err.startsWith(FDQUERY_NAME ": Cannot write " + nowhere + ": "))
        << failed.err.toStdString();
    EXPECT_EQ(failed.err.count('\n'), 1);
}

TEST_F(FdqueryTest, UnattendedStatusRunsOnlyWhileAPersonAllowsItAndReadsNoSecret) {
    const QString sim = port(simulator());
    // No input is given at all, so a run that asked for a password would fail at the end of the
    // input and could not pass for an allowed one.
    const auto unattended = [&] { return run({"--unattended", "status", sim}, {}); };
    const auto setup = [&](const QStringList& args, const QByteArray& input = {}) {
        return run(args, input, APPSETUP_PATH);
    };
    // Checks the whole refusal: status, silence on standard output, one line which names the
    // command that turns the switch on, and no request in the log. It looks at the log from its
    // beginning, so it can be called only while no permitted run has written to it.
    const auto expectRefused = [&](const char* when) {
        const Result r = unattended();
        EXPECT_EQ(r.code, 3) << when;
        EXPECT_TRUE(r.lines.isEmpty()) << when;
        EXPECT_EQ(r.err.count('\n'), 1) << when << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(FDQUERY_NAME ": unattended runs are not allowed"))
            << when << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("fdlink-setup unattended on")) << when;
        QFile log(logs[0]);
        EXPECT_TRUE(!log.exists() || log.size() == 0) << when << ": the device got a request";
    };

    expectRefused("before any switch");
    // Turning it on takes a login password; a wrong one leaves it off.
    const Result wrong = setup({"unattended", "on", "--stdin"}, "not-the-password\n");
    EXPECT_EQ(wrong.code, 1);
    EXPECT_TRUE(wrong.err.contains("wrong login password")) << wrong.err.toStdString();
    expectRefused("after a wrong password");
    // Has to come before the store is cut off, because turning the switch on checks a login
    // password, and those are kept in the encrypted database. Turning it off further down works
    // without the secrets.
    EXPECT_EQ(setup({"unattended", "on", "--stdin"}, QByteArray(kLogin) + "\n").code, 0);
    EXPECT_TRUE(setup({"show"}).lines.contains("UnattendedStatus: on"));

    // Allowed: no password is read, nor any secret; the attended run needs both.
    cutOffCredentialStore();
    const Result allowed = unattended();
    EXPECT_EQ(allowed.code, 0) << allowed.err.toStdString();
    EXPECT_EQ(allowed.lines, QStringList{sim + kGoodLine});
    // The counterpart to the run just before: the right password is given and the run is still
    // refused, which shows that the secrets are really out of reach and that the unattended run
    // did without them.
    const Result attended = run({"--stdin", "status", sim});
    EXPECT_EQ(attended.code, 3);
    EXPECT_TRUE(attended.lines.isEmpty());

    // The restart sequence is never unattended, nor does --unattended read a password.
    for (const QStringList& args : {QStringList{"--unattended", "restart", sim},
                                    QStringList{"--unattended", "--stdin", "status", sim}}) {
        // The port is a working one and the switch is on, so status 2 can come only from the
        // combination of options.
        const Result r = run(args, {});
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith(FDQUERY_NAME ": --unattended ")) << r.err.toStdString();
    }

    // Off withdraws it, without a password.
    EXPECT_EQ(setup({"unattended", "off"}).code, 0);
    EXPECT_TRUE(setup({"show"}).lines.contains("UnattendedStatus: off"));
    // The permitted run above left its requests in this log. Unless they are removed, the check
    // that follows would take them for requests of the refused run.
    QFile::remove(logs[0]);
    expectRefused("after off");
}

/// The switch as a hand would have written it into the settings file.
void setUnattendedStatus(const QString& value) {
    // QSettings writes its changes at the latest when the object is destroyed, so the value is in
    // the file by the time this function returns and a tool started next will find it. It passes
    // by the program's own function for the switch, which is the point: any text at all can be put
    // there.
    QSettings file(fd::settingsFilePath(), QSettings::IniFormat);
    file.setValue("UnattendedStatus", value);
}

TEST_F(FdqueryTest, OnlyTrueTurnsTheUnattendedSwitchOnAndAnyOtherWordIsNotUnderstood) {
    const QString sim = port(simulator());
    struct Case {
        QString value;
        int code;
        bool understood;
    };
    // Only the exact word "true" allows the run. "false" refuses without comment; the rest refuse
    // too but are reported as not understood, among them the upper-case "TRUE", "yes", "1" and an
    // empty value. A value in doubt therefore never opens the door to unattended runs.
    const Case cases[] = {{"true", 0, true},        {"false", 3, true},     {"no", 3, false},
                          {"off", 3, false},        {"disabled", 3, false}, {"yes", 3, false},
                          {"1", 3, false},          {"TRUE", 3, false},     {"", 3, false},
                          {"true, false", 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        setUnattendedStatus(c.value);
        const Result r = run({"--unattended", "status", sim}, {});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        const Result shown = run({"show"}, {}, APPSETUP_PATH);
        // The same words are looked for in fdquery's refusal and in the setup tool's listing, so
        // the two programs must agree on what the file says. For the value yes the text starts:
        // off (the value "yes" is not understood.
        const QString notUnderstood =
            "off (the value \"" + c.value + "\" is not understood: only true or false)";
        if (c.understood) {
            EXPECT_FALSE(r.err.contains("not understood")) << r.err.toStdString();
            EXPECT_TRUE(
                shown.lines.contains(QString("UnattendedStatus: ") + (c.code == 0 ? "on" : "off")))
                << shown.lines.join('\n').toStdString();
        } else {
            EXPECT_TRUE(r.err.contains("UnattendedStatus is " + notUnderstood))
                << r.err.toStdString();
            EXPECT_TRUE(r.lines.isEmpty());
            EXPECT_TRUE(shown.lines.contains("UnattendedStatus: " + notUnderstood))
                << shown.lines.join('\n').toStdString();
        }
    }
}

// --- what the exit status tells ---

struct Outcome {
    // One row of the table of exit statuses. Status 0 means that every port answered, 1 that a
    // port failed, 3 that the run was refused and 4 that the metrics file could not be written.
    const char* name;
    bool allowed;         // UnattendedStatus=true
    QStringList ports;    // GOOD: a simulator that answers, MISSING: no port there
    // Its make function prepares what stands at the metrics path and returns whether that worked;
    // a false skips the case.
    fdtest::OddPath file; // made where the metrics file goes; folder "" : none
    bool settingsOpen;    // the settings file writable by others
    int code;
    const char* reason; // part of standard error; "" : nothing there
    friend void PrintTo(const Outcome& c, std::ostream* os) { *os << c.name; }
};

// For the cases in which the metrics path stays free: nothing is made, and true says that the case
// can run.
bool nothing(const QString&, const QString&) {
    return true;
}
// Serves in two ways. The test compares the case's function with this one to choose a path in a
// folder that it does not create, and the call then confirms that the folder is really absent.
bool noFolder(const QString& p, const QString&) {
    return !QFileInfo::exists(QFileInfo(p).absolutePath());
}

class FdqueryOutcome : public FdqueryTest, public testing::WithParamInterface<Outcome> {};

TEST_P(FdqueryOutcome, HasItsOwnExitStatus) {
    const Outcome& o = GetParam();
    if (o.allowed) {
        fd::allowUnattendedStatus(true);
    }
#ifndef _WIN32
    // Done after the switch is written, so that this mode is the one the tool finds. The expected
    // refusal has status 3, as for a switch that is off: a file which others may write to cannot
    // speak for the user.
    if (o.settingsOpen) {
        ASSERT_EQ(::chmod(QFile::encodeName(fd::settingsFilePath()).constData(), 0666), 0);
    }
#endif
    QString file = dir.filePath("textfile/fdlink.prom");
    if (o.file.make == noFolder) {
        file = dir.filePath("no-such-folder/fdlink.prom");
    } else {
        ASSERT_TRUE(QDir(dir.path()).mkpath("textfile"));
    }
    if (!o.file.make(file, dir.path())) {
        GTEST_SKIP() << "cannot be made here";
    }
    // Both questions are needed, because exists() follows a link and is false for one whose target
    // is missing. The answer is taken before the run, to know afterwards whether something stood
    // there that must not be replaced.
    const bool odd = QFileInfo::exists(file) || QFileInfo(file).isSymLink();
    QStringList ports;
    for (const QString& p : o.ports) {
        ports << (p == "GOOD" ? port(simulator()) : missingPort(dir));
    }
    const Result r = run(QStringList{"--unattended", "--prometheus", file, "status"} + ports, {});
    EXPECT_EQ(r.code, o.code) << r.err.toStdString();
    if (std::string(o.reason).empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_TRUE(r.err.startsWith(FDQUERY_NAME ": ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(o.reason)) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    }
    // The output of the ports that ran, whatever became of the file.
    EXPECT_EQ(r.lines.size(), o.code == 3 ? 0 : ports.size());
    if (o.code <= 1) {
        EXPECT_EQ(readMetrics(file).samples.count(series("fdlink_device_up", ports[0])), 1u);
    } else if (odd) {
        const QFileInfo after(file);
        // isFile() follows links, so the link is asked about first: a link to an ordinary file
        // would otherwise look like a file that had taken its place.
        EXPECT_TRUE(after.isSymLink() || !after.isFile()) << "replaced by a file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FdqueryOutcome,
    testing::Values(
        Outcome{"EveryPortAnswered", true, {"GOOD", "GOOD"}, {"none", nothing, ""}, false, 0, ""},
        Outcome{"APortFailed", true, {"GOOD", "MISSING"}, {"none", nothing, ""}, false, 1, ""},
        Outcome{"UnattendedOff",
                false,
                {"GOOD"},
                {"none", nothing, ""},
                false,
                3,
                "unattended runs are not allowed"},
#ifndef _WIN32
        Outcome{"SettingsWritableByOthers",
                true,
                {"GOOD"},
                {"none", nothing, ""},
                true,
                3,
                "is not yours alone: other users may write to it (mode 0666)"},
        Outcome{"MetricsFileIsAFifo",
                true,
                {"GOOD"},
                {"Fifo", fdtest::makeFifo, ""},
                false,
                4,
                "it is a FIFO or a socket, not a file"},
        Outcome{"MetricsFileIsADevice",
                true,
                {"GOOD"},
                {"Device", fdtest::nullDevice, ""},
                false,
                4,
                "it is a device, not a file"},
        Outcome{"MetricsFileIsALink",
                true,
                {"GOOD"},
                {"Link", fdtest::linkToOwnFile, ""},
                false,
                4,
                "it is a symbolic link"},
#endif
        Outcome{"MetricsFileIsAFolder",
                true,
                {"GOOD"},
                {"Folder", fdtest::folder, ""},
                false,
                4,
                "it is a folder"},
        Outcome{"MetricsFolderMissing",
                true,
                {"GOOD"},
                {"NoFolder", noFolder, ""},
                false,
                4,
                "Cannot write "}),
    [](const testing::TestParamInfo<Outcome>& info) { return info.param.name; });

#ifndef _WIN32
TEST_F(FdqueryTest, TheMetricsFileIsReadableByAllAndWritableByItsOwnerAloneWhateverTheUmask) {
    fd::allowUnattendedStatus(true);
    const QString sim = port(simulator());
    // With mask 0 a newly made file could be writable by everyone, and with 077 it would be closed
    // to the collector. Getting 0644 both times shows that the mode does not depend on the mask.
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        // The mask is printed as a decimal number, so 077 gives umask63.prom. Each round has a
        // file of its own, and the second cannot inherit the mode of the first.
        const QString file = dir.filePath(QString("umask%1.prom").arg(mask));
        const fdtest::Umask umask(mask);
        ASSERT_EQ(run({"--unattended", "--prometheus", file, "status", sim}, {}).code, 0);
        EXPECT_EQ(fdtest::modeOf(file), 0644u);
    }
}

TEST_F(FdqueryTest, OnAFullDiskTheMetricsFileStaysAsItWasAndTheRunFails) {
    // The helper needs rights that an ordinary user's run does not have, so there the case counts
    // as skipped and not as failed.
    if (!fdtest::canFillADisk()) {
        GTEST_SKIP() << "a full disk of its own needs root and unshare";
    }
    fd::allowUnattendedStatus(true);
    const QString sim = port(simulator());
    const QString folder = dir.filePath("textfile");
    ASSERT_TRUE(QDir(dir.path()).mkpath("textfile"));
    const QString file = folder + "/fdlink.prom";
    // A first, successful run with room on the disk leaves the whole file that the failing run
    // must not damage.
    ASSERT_EQ(run({"--unattended", "--prometheus", file, "status", sim}, {}).code, 0);
    const QByteArray before = fdtest::contents(file);
    ASSERT_TRUE(before.contains("fdlink_device_up"));

    const QString after = dir.filePath("after");
    // The results are looked up under after, not in the folder itself: that is where the state of
    // the folder on the full disk can be read once the helper has ended.
    const fdtest::ToolResult r = fdtest::runOnAFullDisk(
        folder, after, 0, FDQUERY_PATH, {"--unattended", "--prometheus", file, "status", sim},
        environment());
    // 125 is the helper's own way of saying that the disk could not be set up. It is checked
    // first, so that this is not mistaken for an exit status of fdquery.
    ASSERT_NE(r.code, 125) << "no full disk was made: " << r.err.toStdString();
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    // The system's reason follows, in the locale's language.
    EXPECT_TRUE(r.err.startsWith(FDQUERY_NAME ": Cannot write " + file + ": "))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_EQ(r.out, sim + kGoodLine + "\n") << "the usual output";
    EXPECT_EQ(fdtest::contents(after + "/fdlink.prom"), before) << "the last whole one stays";
    EXPECT_EQ(QDir(after).entryList(QDir::Files | QDir::Hidden), QStringList{"fdlink.prom"});
}
#endif

TEST_F(FdqueryTest, ARekeyStoppedHalfWayIsFinishedBeforeTheLoginCheck) {
    const QString sim = port(simulator());
    QProcessEnvironment env = environment();
    // Makes the setup tool end after it has re-keyed the database and before it has finished with
    // the store. The variable is set in this copy of the environment only, so the fdquery run
    // below does not get it.
    env.insert("FDLINK_SETUP_STOP_AFTER", "rekey");
    const fdtest::ToolResult killed =
        fdtest::runTool(APPSETUP_PATH, {"rekey", "--stdin"}, env, "новая парола\n");
    ASSERT_EQ(killed.code, 137) << killed.err.toStdString();

    const Result r = run({"--stdin", "status", sim});
    // The login password is the same as before, since only the database's own password was
    // changed. Finding it means opening the database, which works only once the new password is
    // known to be the right one.
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.lines, QStringList{sim + kGoodLine});
    // A successful repair is still reported on standard error, while the exit status stays 0 and
    // the port's line is the usual one.
    EXPECT_EQ(r.err, FDQUERY_NAME ": A change of DatabasePassword was stopped half way: the "
                                  "database had been re-keyed with the new DatabasePassword, "
                                  "which is now stored.\n");
    // Both entries count: the new password has moved to the regular one, and the pending one is
    // gone, so the next run finds nothing left to finish.
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>("новая парола"));
    EXPECT_EQ(store->read(fd::kDatabasePasswordPending), std::nullopt);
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
    // Thirteen steps between the line for opening the port and the status line, which makes 15 in
    // all. The ASSERT also keeps the loop below, which reads one place further on, within the
    // list.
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
    // A trace may show bytes as pairs of upper-case hex digits with spaces between them, so hiding
    // the plain text would not be enough. The code is put into that form here before it is
    // searched for.
    EXPECT_FALSE(trace.contains(QByteArray(kAccessCode).toHex(' ').toUpper()))
        << "the code's bytes in hex";
    EXPECT_TRUE(trace.contains("SendCmd1b reboot\n"));
    // Each opening of the port begins a run with a header of its own. The restart closes with a
    // reopening and a status query, hence two headers for one port.
    EXPECT_EQ(QString::fromLatin1(trace).count(
                  QRegularExpression("^== fdlink trace 2, run \\d+-\\d+: " FDQUERY_NAME " ",
                                     QRegularExpression::MultilineOption)),
              2)
        << "opened, and opened again";
}

/// A trace's runs by their ids: each run's header and lines, in the order written.
std::map<QString, QStringList> runsOf(const QString& trace) {
    // A header names its run after the word "run"; an ordinary line begins with the run's id,
    // followed by the time in milliseconds in square brackets. The id is what allows lines of
    // several ports, mixed in one file, to be sorted back.
    static const QRegularExpression header("^== fdlink trace 2, run (\\S+): ");
    static const QRegularExpression line("^(\\S+) \\[ *\\d+ ms\\] ");
    std::map<QString, QStringList> runs;
    for (const QString& text : trace.split('\n', Qt::SkipEmptyParts)) {
        const auto h = header.match(text);
        const auto l = line.match(text);
        EXPECT_TRUE(h.hasMatch() || l.hasMatch()) << "a line of no run: " << text.toStdString();
        // A line that matches neither form is counted as a failure and filed under an empty id, so
        // it also shows up as one run too many.
        runs[h.hasMatch() ? h.captured(1) : l.captured(1)].push_back(text);
    }
    return runs;
}

TEST_F(FdqueryTest, TheTraceHasARunPerPortEachLineTaggedAndIsItsOwnersAlone) {
    const QString a = port(simulator());
    const QString b = port(simulator({"--fault", "readDT=silent"}));
    const QString tracePath = dir.filePath("status.trace");
    // Two rounds with two ports each give the four runs expected below, and show that a second
    // start adds to the file instead of replacing it. Each round ends with status 1 because port b
    // does not answer the date request.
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
        // Five requests and, in the next check, five result lines per run, also for the port with
        // the silent step: an exchange that fails is recorded as well and not left out.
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
    // The temporary object creates an empty file and closes it again. Its size is checked at the
    // end to see that nothing was written to it by way of the link.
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
        // Status 4, not 3, is what shows the order. Standard input is empty, so a tool that asked
        // for the password first would have ended with the refusal for that instead.
        EXPECT_EQ(r.code, 4) << c.name;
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
    // Runs in the child between fork and exec, so the limit does not touch the test program. Both
    // the limit and the ignored signal outlast the exec and hold for fdquery. The limit applies to
    // every file the child writes, not just to the trace.
    process.setChildProcessModifier([bytes] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(FDQUERY_PATH, args);
    process.write(QByteArray(kLogin) + "\n");
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    // A run ended by a signal gives -1, which none of the expected statuses can match.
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
    EXPECT_EQ(r.code, 4);
    // The system's reason follows, in the locale's language: the same on both lines.
    const QString prefix = "fdquery: Cannot write the trace file " + tracePath + ": ";
    ASSERT_TRUE(r.err.startsWith(prefix)) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    // Cuts off the nine characters of "fdquery: ". What is left has to stand word for word at the
    // end of the port's line, so the two messages cannot drift apart.
    const QString reason = r.err.mid(9).trimmed();
    ASSERT_EQ(r.lines.size(), 1) << r.lines.join('\n').toStdString();
    // The values read before the trace failed are still shown, so the failure ends the query
    // without discarding its results.
    EXPECT_TRUE(r.lines[0].startsWith(sim + "\tDT123456\t02123456\t")) << r.lines[0].toStdString();
    EXPECT_TRUE(r.lines[0].endsWith("error: " + reason)) << r.lines[0].toStdString();

    QFile file(tracePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(file.readAll());
    EXPECT_LE(trace.size(), 1200);
    const qsizetype written = trace.count(QRegularExpression("\\] SendCMD "));
    EXPECT_GE(written, 1) << trace.toStdString();
    // Fewer than the five exchanges of a whole query; otherwise the limit was never reached and
    // the test would prove nothing. At least one is needed to see that complete exchanges are
    // kept.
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
    // An exchange goes into the trace after it has taken place. The device has therefore seen one
    // request more than the trace holds, and a second one more would mean that the query went on
    // after the failure.
    EXPECT_EQ(requests, written + 1);
}

/// The lock file Qt keeps for a port while it is open.
QString lockFileOf(const QString& port) {
    // /dev/pts/4 becomes LCK..pts_4. The first five characters are cut off without a look at them,
    // so the port must be given by its full path under /dev.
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
        // Waits for the step that announces the pause, so that the signal arrives at a known
        // point: the port is open, the device has been told to reboot, and no exchange is under
        // way. The loop also ends when 20 s pass without output or the program exits, and the
        // ASSERT after it tells these apart.
        while (!out.contains("restart: wait 6 s\n") && process.waitForReadyRead(20000)) {
            out += process.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("restart: wait 6 s\n")) << out.toStdString();
        EXPECT_TRUE(QFile::exists(lockFileOf(sim))) << "the port is held while it runs";
        ::kill(static_cast<pid_t>(process.processId()), signal);
        // The limit of 5 s is shorter than the 6 s pause that has just begun, so a program that
        // sat out the pause before stopping would fail here.
        ASSERT_TRUE(process.waitForFinished(5000)) << name << ": it did not stop at once";
        out += process.readAllStandardOutput();

        // On Unix, Qt reports a process ended by a signal this way and gives the signal's number
        // as the exit code. The program must tidy up and then still end by the signal, so that
        // whoever started it can see why it stopped.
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
        // One run only: the second would begin with the reopening, which the sequence did not
        // reach.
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
    // A status dump near the longest a reply may be, its second half a byte at a time, each
    // well within the gap a reply may leave between bytes: the dump's exchange may take
    // about 4 s by its own deadline, and so the port runs past the bound this test sets,
    // 2 s, in the middle of it. The steps before it are read as usual.
    const QString slow =
        port(simulator({"--last-doc", std::string(31000, '7'), "--fault", "fbdata=trickle:50"}));
    const QString good = port(simulator());
    boundMs = "2000";
    const Result r = run({"--json", "--stdin", "status", slow, good});
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(r.lines.size(), 2) << r.err.toStdString();
    const QJsonObject s = QJsonDocument::fromJson(r.lines[0].toUtf8()).object();
    const QJsonObject g = QJsonDocument::fromJson(r.lines[1].toUtf8()).object();
    EXPECT_EQ(s["error"].toString(), "the device does not answer (stopped after 2 s)")
        << r.lines[0].toStdString();
    EXPECT_EQ(s["number"].toString(), "DT123456") << "what was read before the bound stays";
    EXPECT_EQ(s["skipped"].toArray(), QJsonArray({"lastSentDoc", "serverAddress"}));
    EXPECT_LE(s["ms"].toInt(), 3000) << "stopped at the bound";
    EXPECT_TRUE(g["error"].isNull()) << r.lines[1].toStdString();
    EXPECT_TRUE(g["skipped"].toArray().isEmpty());
    EXPECT_FALSE(QFile::exists(lockFileOf(slow)));
}
#endif

#ifndef _WIN32
// What a run of --remote-write reads besides the settings it is refused on, before any port
// is opened: a CA that is no file of the user's or the system's, or holds no certificate; a
// URL with a password in it (never shown); a credential given for another receiver than the
// one set, as a set-up stopped half way leaves it.
TEST_F(FdqueryTest, ARemoteWriteRunIsRefusedOnWhatItWouldTrustOrSendWrongly) {
    const QString sim = port(simulator());
    const auto setup = [&](const QStringList& args, const QByteArray& input = {}) {
        return run(args, input, APPSETUP_PATH);
    };
    ASSERT_EQ(setup({"unattended", "on", "--stdin"}, QByteArray(kLogin) + "\n").code, 0);
    const QString receiver = "http://127.0.0.1:9/api/v1/write";
    const QString fifo = dir.filePath("ca.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString others = dir.filePath("others.pem");
    const QString beginOnly = dir.filePath("begin-only.pem");
    for (const QString& path : {others, beginOnly}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN CERTIFICATE-----\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(others).constData(), 0666), 0);
    struct Case {
        const char* name;
        QString url;
        QString ca;
        const char* why;
        const char* hidden;
    };
    const std::vector<Case> cases = {
        {"a FIFO", receiver, fifo, "is not a file", nullptr},
        {"a device", receiver, "/dev/zero", "is not a file", nullptr},
        {"a file others may write", receiver, others, "other users may write to it", nullptr},
        {"a BEGIN line alone", receiver, beginOnly, "holds no certificate", nullptr},
        {"a password in the URL",
         "http://shop:Pa55w0rd@127.0.0.1:9/api/v1/write",
         {},
         "--user",
         "Pa55w0rd"},
        {"a credential given for another receiver",
         "http://127.0.0.1:8/api/v1/write",
         {},
         "was given for http://127.0.0.1:9/api/v1/write, not for http://127.0.0.1:8/api/v1/write: "
         "run fdlink-setup remote-write again",
         "TOKEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(setup({"remote-write", receiver, "--stdin"}, "TOKEN-7\n").code, 0);
        // Then changed by hand, or left so by a set-up stopped half way.
        fd::PushSettings settings = *fd::readPushSettings();
        settings.url = c.url;
        settings.caFile = c.ca;
        fd::writePushSettings(settings);
        const Result r = run({"--unattended", "--remote-write", "status", sim}, {});
        EXPECT_EQ(r.code, 3) << r.err.toStdString();
        EXPECT_TRUE(r.lines.isEmpty());
        EXPECT_TRUE(r.err.contains(c.why)) << r.err.toStdString();
        if (c.hidden != nullptr) {
            EXPECT_FALSE(r.err.contains(c.hidden)) << r.err.toStdString();
        }
        QFile log(logs[0]);
        EXPECT_TRUE(!log.exists() || log.size() == 0) << "the device got a request";
    }
    // No receiver set at all.
    fd::writePushSettings(std::nullopt);
    const Result off = run({"--unattended", "--remote-write", "status", sim}, {});
    EXPECT_EQ(off.code, 3) << off.err.toStdString();
    EXPECT_TRUE(off.lines.isEmpty());
    EXPECT_TRUE(off.err.contains("no receiver is set for this user")) << off.err.toStdString();
    QFile log(logs[0]);
    EXPECT_TRUE(!log.exists() || log.size() == 0) << "the device got a request";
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
    // The two turnover amounts, 150 and 25, add up to 175 and are shown as 1.75. The date 29-02-28
    // is day, month and year, a leap day in 2028, and the silent status dump leaves a dash for the
    // last document.
    EXPECT_EQ(atShop.lines[0],
              shop + "\tXY000042\t77000001\t1.75\t-\tОнлайн\t2028-02-29\tnot read: lastSentDoc");

    // Gets only the trace and none of the options of the first simulator, so any value that
    // differs from the defaults must come from the recording.
    const QString desk = port(simulator({"--replay", tracePath.toStdString()}));
    const Result atDesk = run({"--stdin", "status", desk});
    EXPECT_EQ(atDesk.code, atShop.code);
    ASSERT_EQ(atDesk.lines.size(), 1);
    // The two simulators have different port names, so the first one's name is cut from its line
    // and the second's put in front. All the rest, the step that was not read included, has to be
    // the same.
    EXPECT_EQ(atDesk.lines[0], desk + atShop.lines[0].mid(shop.size()));

    // Every recorded reply is used up: a second query finds none and the device is silent.
    const Result again = run({"--stdin", "status", desk});
    ASSERT_EQ(again.lines.size(), 1);
    EXPECT_TRUE(again.lines[0].endsWith("error: the device does not answer"))
        << again.lines[0].toStdString();
}

} // namespace

// Times `fdquery status` against 1, 4 and 16 simulators at once and prints the median wall
// time of each beside its ratio to the single-device time: the ports are queried in
// parallel, so many devices should take about as long as one. Then how long one port is
// held open by an unattended run (fdlink_port_held_seconds of its metrics file) for a device
// that answers and one that does not, and how long the turn of a port another program holds
// takes (fdlink_query_duration_seconds): the port a till program shares is taken only as
// long as the query needs. Runs the built fdquery in a settings folder of its own; needs
// the throwaway keyring of scripts/with-keyring.sh (without it, exit status 77). A run of
// fdquery status that fails, or a metrics file without the series the port's case must
// have, ends it with exit status 1.
//
//   fdquery_bench [--smoke]    (--smoke: each case once, to see that it works)
#include "store/credentials.h"
#include "store/passwords.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"
#include "support/devsim_process.h"
#include "support/port_holder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 7;
constexpr char kLogin[] = "operator";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/// The value in ms of a port's series in a metrics file, or -1 when it is not there.
double metricMs(const QString& file, const char* name, const std::string& port) {
    QFile metrics(file);
    if (!metrics.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix =
        QByteArray(name) + "{port=\"" + QByteArray::fromStdString(port) + "\"} ";
    for (const QByteArray& line : metrics.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).toDouble() * 1000;
        }
    }
    return -1;
}

/// Median and maximum, or dashes when the series was not there.
std::string cells(const std::vector<double>& v) {
    if (std::any_of(v.begin(), v.end(), [](double ms) { return ms < 0; })) {
        return "      -       -";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%7.0f %7.0f", median(v),
                  *std::max_element(v.begin(), v.end()));
    return text;
}

/// Held-open and turn times of one port over runs unattended runs: median and maximum.
/// False when a run's file lacks the turn, or has the held time where the port is not to
/// be opened (opens: false) or lacks it where it is.
bool portTimes(const char* what, const std::string& port, const QString& dir, int runs,
               bool opens) {
    const QString file = dir + "/held.prom";
    std::vector<double> held;
    std::vector<double> turn;
    for (int run = 0; run < runs; ++run) {
        QFile::remove(file); // a run that writes none must not read the one before
        QProcess process;
        process.start(FDQUERY_PATH, {"--unattended", "--prometheus", file, "status",
                                     QString::fromStdString(port)});
        process.waitForFinished(60000);
        held.push_back(metricMs(file, "fdlink_port_held_seconds", port));
        turn.push_back(metricMs(file, "fdlink_query_duration_seconds", port));
    }
    std::printf("%-30s %s %s\n", what, cells(held).c_str(), cells(turn).c_str());
    const auto missing = [](double ms) { return ms < 0; };
    const bool heldRight = opens ? std::none_of(held.begin(), held.end(), missing)
                                 : std::all_of(held.begin(), held.end(), missing);
    if (!heldRight || std::any_of(turn.begin(), turn.end(), missing)) {
        std::fprintf(stderr,
                     "fdquery_bench: %s: the metrics file %s the port's held time or "
                     "lacks its turn\n",
                     what, opens ? "lacks" : "has");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool smoke = argc == 2 && std::strcmp(argv[1], "--smoke") == 0;
    if (argc > 1 && !smoke) {
        std::fprintf(stderr, "usage: fdquery_bench [--smoke]\n");
        return 2;
    }
    const int runs = smoke ? 1 : kRuns;
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("FDLINK_TEST_KEYRING")) {
        std::fprintf(stderr, "fdquery_bench: run it under scripts/with-keyring.sh\n");
        return 77;
    }
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    const QString db = dir.filePath("fd.db");
    fd::writeFileSettings({db, "http://127.0.0.1:8080/fdmon3/FDMonitorPort"});
    fd::CredentialStore store(fd::settingsFilePath());
    store.write(fd::kDatabasePassword, "bench-db");
    store.write(fd::kServiceAccessCode, "bench-code");
    {
        fd::sql::Database database(db.toStdString(), "bench-db", fd::sql::OpenMode::CreateOrOpen);
        fd::createPasswordsTable(database);
        fd::addPassword(database, kLogin);
    }

    std::vector<std::unique_ptr<fdtest::DevsimProcess>> sims;
    for (int i = 0; i < 16; ++i) {
        sims.push_back(std::make_unique<fdtest::DevsimProcess>(std::vector<std::string>{}));
    }

    constexpr double kTargetRatio = 1.5;
    std::printf("%8s %12s %8s %9s %7s\n", "devices", "median ms", "ratio", "target<=", "result");
    double single = 0;
    int status = 0;
    for (int devices : {1, 4, 16}) {
        QStringList args = {"--stdin", "status"};
        for (int i = 0; i < devices; ++i) {
            args << QString::fromStdString(sims[i]->port());
        }
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            QProcess process;
            QElapsedTimer timer;
            timer.start();
            process.start(FDQUERY_PATH, args);
            process.write(QByteArray(kLogin) + "\n");
            process.closeWriteChannel();
            process.waitForFinished(60000);
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            if (process.exitCode() != 0) {
                std::fprintf(stderr, "fdquery failed: %s\n",
                             process.readAllStandardError().constData());
                status = 1;
            }
        }
        const double ms = median(times);
        if (devices == 1) {
            single = ms;
        }
        const bool pass = ms / single <= kTargetRatio;
        std::printf("%8d %12.0f %8.2f %9.2f %7s\n", devices, ms, ms / single, kTargetRatio,
                    pass ? "PASS" : "FAIL");
    }

    std::printf("\n%-30s %15s %15s\n", "", "held open (ms)", "turn (ms)");
    std::printf("%-30s %7s %7s %7s %7s\n", "port", "median", "max", "median", "max");
    fd::allowUnattendedStatus(true);
    status |= portTimes("device answering", sims[0]->port(), dir.path(), runs, true) ? 0 : 1;
    std::vector<std::string> silent;
    for (const char* command : {"readFU", "readDT", "readvt", "fbdata", "nraurl"}) {
        silent.insert(silent.end(), {"--fault", std::string(command) + "=silent"});
    }
    const fdtest::DevsimProcess quiet(silent);
    status |= portTimes("device silent", quiet.port(), dir.path(), runs, true) ? 0 : 1;
    {
        fdtest::PortHolder holder(HOLD_PORT_PATH, sims[1]->port());
        if (!holder.holding()) {
            std::fprintf(stderr, "hold_port could not take the port\n");
            status = 1;
        }
        status |=
            portTimes("held by another program", sims[1]->port(), dir.path(), runs, false) ? 0 : 1;
    }

    store.remove(fd::kDatabasePassword);
    store.remove(fd::kServiceAccessCode);
    return status;
}

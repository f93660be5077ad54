// Times `fdquery status` against 1, 4 and 16 simulators at once and prints the median wall
// time of each beside its ratio to the single-device time: the ports are queried in
// parallel, so many devices should take about as long as one. Runs the built fdquery in a
// settings folder of its own; needs the throwaway keyring of scripts/with-keyring.sh.
#include "store/credentials.h"
#include "store/passwords.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"
#include "support/devsim_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRuns = 7;
constexpr char kLogin[] = "operator";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("FDLINK_TEST_KEYRING")) {
        std::fprintf(stderr, "fdquery_bench: run it under scripts/with-keyring.sh\n");
        return 1;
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
        for (int run = 0; run < kRuns; ++run) {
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
    store.remove(fd::kDatabasePassword);
    store.remove(fd::kServiceAccessCode);
    return status;
}

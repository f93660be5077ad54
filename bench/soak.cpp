// Soak run of the operator window: the real TAPP (fd::makeTAPP: the machine's serial link and
// clock) offscreen against the simulator over a pseudo-terminal, for 1000 status queries
// (open, every field filled, close) and 20 restart sequences, in 20 rounds of 50 queries
// and one restart. Prints the resident memory (VmRSS) and the open file descriptors at the
// start, after the first round, after round 10 and at the end, and every query or restart
// that did not fill every field. Exit status 1 when a target is missed:
//   - no failed query or restart;
//   - no more descriptors at the end than after the first round;
//   - resident memory growing by under 2 MiB from the middle to the end.
//
//   soak [ROUNDS]    (default 20; the figures are taken after round 1, ROUNDS / 2, ROUNDS)
//   soak --smoke     (2 rounds of 2 queries, to see that it works: the failures and the
//                     descriptors are judged, the memory is not, as so few rounds say nothing
//                     of its growth)
#include "forms/main.h"
#include "language/catalogues.h"
#include "startup/startup.h"
#include "support/devsim_process.h"
#include "support/modal_watcher.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kQueriesPerRound = 50;
constexpr int kDefaultRounds = 20;
constexpr long kRssGrowthLimitKb = 2 * 1024;
// The pauses the restart sequence keeps between its exchanges.
constexpr auto kRestartPauses = std::chrono::milliseconds(6000 + 3000);

// What the simulator is told to report, and what the window must then show.
const std::string kUrl = "http://127.0.0.1:8080/fdmon3/FDMonitorPort";
const std::string kNumber = "DT123456";
const std::string kLastDoc = "1234";
const QString kTotal = QStringLiteral("   1235.00"); // 1234.05 + 0.95
const std::u16string kAccessCode = u"soaktst7";

/// VmRSS of this process in kB, from /proc/self/status.
long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    throw std::runtime_error("no VmRSS in /proc/self/status");
}

/// Open file descriptors of this process: the entries of /proc/self/fd, less the one the
/// listing itself holds.
int openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        throw std::runtime_error("cannot list /proc/self/fd");
    }
    int n = 0;
    while (const dirent* e = readdir(dir)) {
        n += e->d_name[0] != '.';
    }
    closedir(dir);
    return n - 1;
}

struct Sample {
    const char* when;
    int queries;
    int restarts;
    double seconds;
    long rssKb;
    int fds;
};

class Soak {
public:
    Soak()
        : sim_({"--url", kUrl, "--number", kNumber, "--last-doc", kLastDoc, "--turnover",
                "000000123405,000000000095"}),
          window_(fd::makeTAPP(fd::DeviceSettings{std::u16string(kUrl.begin(), kUrl.end()),
                                                  fd::SecretText(kAccessCode)})) {
        window_->show();
        QApplication::setActiveWindow(window_.get());
        if (!QTest::qWaitForWindowActive(window_.get())) {
            throw std::runtime_error("the window did not come up");
        }
        QApplication::processEvents(); // FormActivate, the port list
    }

    ~Soak() { window_.reset(); }

    /// Open, check the fields, close. Returns an empty text when all went well, else what
    /// was wrong.
    std::string statusQuery() {
        if (window_->link().Connected()) {
            click(window_->SpeedButton3);
        }
        selectPort();
        click(window_->SpeedButton3);
        std::string wrong = check("open");
        click(window_->SpeedButton3);
        if (window_->link().Connected()) {
            wrong += wrong.empty() ? "" : "; ";
            wrong += "the link stayed open after Close";
        }
        return wrong + boxes();
    }

    /// The restart sequence on the open link; the reopened link must fill every field.
    std::string restart() {
        if (!window_->link().Connected()) {
            selectPort();
            click(window_->SpeedButton3);
        }
        const auto start = Steady::now();
        click(window_->SpeedButton1);
        const auto took = Steady::now() - start;
        restartSeconds.push_back(std::chrono::duration<double>(took).count());
        std::string wrong = check("restart");
        // A sequence that stopped early returns before its own pauses have passed, with
        // the fields still filled from the query before.
        if (took < kRestartPauses) {
            wrong += std::string(wrong.empty() ? "" : "; ") +
                     "restart: ended before its pauses had passed";
        }
        click(window_->SpeedButton3); // leave it closed for the next query
        return wrong + boxes();
    }

    /// How long each restart took, click to the end of its handler.
    std::vector<double> restartSeconds;

private:
    void selectPort() {
        QLineEdit* edit = window_->ComboBox1->lineEdit();
        edit->setText(QString::fromStdString(sim_.port()));
        edit->selectAll();
    }

    static void click(QWidget* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents(); // a pending box comes up and is caught
    }

    /// What the window shows that it should not, after what.
    std::string check(const char* what) {
        std::string wrong;
        auto differs = [&](const char* field, const QString& shown, const QString& expected) {
            if (shown != expected) {
                wrong += std::string(wrong.empty() ? "" : "; ") + what + ": " + field + " \"" +
                         shown.toStdString() + "\"";
            }
        };
        if (!window_->link().Connected()) {
            return std::string(what) + ": the link is not open";
        }
        differs("Номер", window_->StaticText1->text(), QString::fromStdString(kNumber));
        differs("Оборот", window_->StaticText2->text(), kTotal);
        differs("Последно изпратен", window_->StaticText3->text(),
                QString::fromStdString(kLastDoc));
        differs("indicator", window_->SpeedButton2->text(), QStringLiteral("Онлайн"));
        if (!window_->SpeedButton2->isEnabled() || !window_->SpeedButton1->isEnabled()) {
            wrong += std::string(wrong.empty() ? "" : "; ") + what + ": a button left disabled";
        }
        return wrong;
    }

    /// The boxes shown since the last call, as a text to add to a failure.
    std::string boxes() {
        std::string out;
        for (; boxesSeen_ < catcher_.shown.size(); ++boxesSeen_) {
            out += "; box \"" + catcher_.shown[boxesSeen_].text.toStdString() + "\"";
        }
        return out;
    }

    fdtest::DevsimProcess sim_;
    fdtest::BoxCatcher catcher_;
    std::size_t boxesSeen_ = 0;
    std::unique_ptr<TAPP> window_;
};

void printTable(const std::vector<Sample>& samples) {
    std::printf("%-18s %8s %9s %9s %11s %5s\n", "when", "queries", "restarts", "elapsed s",
                "VmRSS kB", "fds");
    for (const Sample& s : samples) {
        std::printf("%-18s %8d %9d %9.1f %11ld %5d\n", s.when, s.queries, s.restarts, s.seconds,
                    s.rssKb, s.fds);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int rounds = kDefaultRounds;
    int queriesPerRound = kQueriesPerRound;
    const bool smoke = argc == 2 && std::strcmp(argv[1], "--smoke") == 0;
    if (smoke) {
        rounds = 2;
        queriesPerRound = 2;
    } else if (argc > 1) {
        rounds = std::atoi(argv[1]);
        if (rounds < 2) {
            std::fprintf(stderr, "usage: soak [ROUNDS >= 2 | --smoke]\n");
            return 2;
        }
    }
    QApplication app(argc, argv);
    // The windows speak the language a run installs by default, as the programs' do.
    fd::lang::install(fd::kDefaultLanguage);
    try {
        const auto start = Steady::now();
        std::vector<Sample> samples;
        int queries = 0;
        int restarts = 0;
        int failures = 0;
        auto sample = [&](const char* when) {
            const double s = std::chrono::duration<double>(Steady::now() - start).count();
            samples.push_back(Sample{when, queries, restarts, s, residentKb(), openDescriptors()});
        };
        auto record = [&](const char* what, int n, const std::string& wrong) {
            if (!wrong.empty()) {
                ++failures;
                std::printf("%s %d failed: %s\n", what, n, wrong.c_str());
                std::fflush(stdout);
            }
        };

        Soak soak;
        sample("start");
        for (int round = 1; round <= rounds; ++round) {
            for (int i = 0; i < queriesPerRound; ++i) {
                ++queries;
                record("status query", queries, soak.statusQuery());
            }
            ++restarts;
            record("restart", restarts, soak.restart());
            if (round == 1) {
                sample("after round 1");
            } else if (round == rounds / 2) {
                sample("middle");
            }
        }
        sample("end");

        printTable(samples);
        const Sample& first = samples[1];
        const Sample& middle = samples[samples.size() - 2];
        const Sample& end = samples.back();
        const long growth = end.rssKb - middle.rssKb;
        const bool okFailures = failures == 0;
        const bool okFds = end.fds <= first.fds;
        const bool okRss = smoke || growth < kRssGrowthLimitKb;
        std::printf("\nRound: %d status queries (open, every field checked, close) and one "
                    "restart sequence.\n",
                    queriesPerRound);
        const auto [shortest, longest] =
            std::minmax_element(soak.restartSeconds.begin(), soak.restartSeconds.end());
        std::printf("restart sequences took %.2f to %.2f s each\n", *shortest, *longest);
        std::printf("failed queries or restarts: %d (target 0) %s\n", failures,
                    okFailures ? "PASS" : "FAIL");
        std::printf("descriptors at the end - after round 1: %+d (target <= 0) %s\n",
                    end.fds - first.fds, okFds ? "PASS" : "FAIL");
        std::printf("VmRSS at the end - middle: %+ld kB (target < %ld kB) %s\n", growth,
                    kRssGrowthLimitKb,
                    smoke   ? "not judged (--smoke)"
                    : okRss ? "PASS"
                            : "FAIL");
        return okFailures && okFds && okRss ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 1;
    }
}

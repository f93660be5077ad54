// Times the operator window's two device workflows against the simulator over a
// pseudo-terminal: the status query with the monitoring checks ("Open" clicked until the
// handler has set its last field) and the restart sequence ("Рестарт" clicked until the
// reopened link's status query has set its last field). The window runs offscreen on the
// real link and clock, each wrapped in a recorder that counts the bytes both ways and the
// pauses kept. Prints, per workflow, the median, min and max beside:
//   (a) the wire time of the same bytes at 115200 baud, 10 bits a byte;
//   (b) the pauses the workflow keeps (restart 6000 + 3000, 300 ms before each
//       escape-framed write, 100 ms after each escape-framed abort);
//   (c) what fixed-pause timing would take for the same replies: 200 ms per framed
//       exchange, 300 ms per line exchange, 600 ms + 100 ms per poll up to the one that got
//       the first byte + (L + 13) x 100 ms per escape-framed reply of L data bytes (600 +
//       1100 ms without reply), plus the restart's 9000 ms;
// and the simulator's reply delay, one per reply. A workflow that shows an error box or leaves
// a field other than the simulator reported ends the run with exit status 1.
//
//   workflow_bench [--smoke]    (--smoke: each workflow once, to see that it works)
#include "core/protocol.h"
#include "forms/main.h"
#include "language/catalogues.h"
#include "platform/qt_clock.h"
#include "platform/system_link.h"
#include "support/devsim_process.h"
#include "support/modal_watcher.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStatusRuns = 20;
constexpr int kRestartRuns = 10;
constexpr int kSimDelayMs = 5;
constexpr double kBaud = 115200;
constexpr double kBitsPerByte = 10;

// What the simulator is told to report, and what the window must then show.
const std::string kUrl = "http://127.0.0.1:8080/fdmon3/FDMonitorPort";
const std::string kNumber = "DT123456";
const std::string kLastDoc = "1234";
const QString kTotal = QStringLiteral("   1235.00"); // 1234.05 + 0.95
const std::u16string kAccessCode = u"benchmk7";

// Targets: the slack each workflow may take past its kept pauses, replies and wire time.
constexpr double kStatusSlackMs = 50;
constexpr double kRestartSlackMs = 250;
// Pauses of the restart sequence itself, between its exchanges.
constexpr double kRestartOwnPausesMs = 6000 + 3000;

double msBetween(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

/// One exchange as the link saw it: from its ClearBuffer to the next one.
struct Exchange {
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> received;
    Steady::time_point writtenAt{};
    Steady::time_point firstByteAt{};
    Steady::time_point lastByteAt{};
};

/// The real transport, recording each exchange's bytes and when they went and came.
class RecordingTransport final : public fd::Transport {
public:
    std::vector<Exchange> exchanges;

    void open(const std::string& name) override { inner_->open(name); }
    void close() noexcept override { inner_->close(); }
    void clear(bool input, bool output) override {
        // Every exchange starts by clearing both queues.
        if (input && output) {
            exchanges.emplace_back();
        }
        inner_->clear(input, output);
    }
    std::size_t write(std::span<const std::uint8_t> bytes) override {
        const std::size_t n = inner_->write(bytes);
        Exchange& e = current();
        e.sent.insert(e.sent.end(), bytes.begin(), bytes.end());
        e.writtenAt = Steady::now();
        return n;
    }
    std::size_t read(std::span<std::uint8_t> dest) override {
        const std::size_t n = inner_->read(dest);
        if (n > 0) {
            Exchange& e = current();
            const auto now = Steady::now();
            if (e.received.empty()) {
                e.firstByteAt = now;
            }
            e.lastByteAt = now;
            e.received.insert(e.received.end(), dest.begin(), dest.begin() + n);
        }
        return n;
    }
    bool wait(fd::milliseconds timeout) override { return inner_->wait(timeout); }
    void abort() override { inner_->abort(); }

private:
    Exchange& current() {
        if (exchanges.empty()) {
            exchanges.emplace_back();
        }
        return exchanges.back();
    }

    std::unique_ptr<fd::Transport> inner_ = fd::makeSystemTransport();
};

/// The real clock, recording each pause asked for.
class RecordingClock final : public fd::Clock {
public:
    std::vector<fd::milliseconds> pauses;

    void Sleep(fd::milliseconds duration) override {
        pauses.push_back(duration);
        inner_.Sleep(duration);
    }
    fd::milliseconds now() const override { return inner_.now(); }

private:
    fd::QtClock inner_;
};

/// An escape-framed reply's data length, when the whole reply came.
std::optional<std::size_t> escapeReplyLength(const std::vector<std::uint8_t>& r) {
    if (r.size() < 8 || r[0] != fd::kESC || r[1] != fd::kESC || r[3] != fd::kEscapeType) {
        return std::nullopt;
    }
    std::size_t length = 0;
    for (std::size_t k = 4; k < 8; ++k) {
        const auto digit = fd::hexDigitValue(r[k], fd::HexLetters::UpperOnly);
        if (!digit) {
            return std::nullopt;
        }
        length = length * 16 + static_cast<std::size_t>(*digit);
    }
    if (r.size() < 8 + length + 4) {
        return std::nullopt;
    }
    return length;
}

/// What fixed-pause timing would take for this exchange and its reply.
double fixedPauseMs(const Exchange& e) {
    if (e.sent.empty()) {
        return 0;
    }
    switch (e.sent[0]) {
    case fd::kSOH: // framed
        return 200;
    case fd::kCR: // line
        return 300;
    case fd::kESC: { // escape-framed: polls 100 ms apart, the first 400 ms after the write
        const auto length = escapeReplyLength(e.received);
        if (!length) {
            return 600 + 1100;
        }
        const double after = msBetween(e.writtenAt, e.firstByteAt);
        const int poll = std::max(1, static_cast<int>(std::ceil((after - 300) / 100)));
        if (poll > 11) {
            return 600 + 1100;
        }
        return 600 + 100.0 * poll + 100.0 * static_cast<double>(*length + 13);
    }
    default:
        return 0;
    }
}

/// The figures of one run of a workflow.
struct Run {
    double ms = 0;        // click to the handler's end
    double tailMs = 0;    // last reply byte read to the handler's end
    std::size_t sent = 0; // bytes to the device
    std::size_t received = 0;
    int exchanges = 0;
    int replies = 0;   // exchanges that got at least one byte back
    double keptMs = 0; // pauses asked of the clock
    int pauses300 = 0; // before escape-framed writes
    int pauses100 = 0; // after escape-framed aborts
    double fixedMs = 0;

    double wireMs() const {
        return static_cast<double>(sent + received) * kBitsPerByte / kBaud * 1000;
    }
    double replyMs() const { return replies * kSimDelayMs; }
};

Run summarize(double ms, Steady::time_point end, const RecordingTransport& link,
              const RecordingClock& clock, double ownPausesMs) {
    Run r;
    r.ms = ms;
    Steady::time_point lastByte{};
    for (const Exchange& e : link.exchanges) {
        if (e.sent.empty()) {
            continue;
        }
        ++r.exchanges;
        r.sent += e.sent.size();
        r.received += e.received.size();
        if (!e.received.empty()) {
            ++r.replies;
            lastByte = std::max(lastByte, e.lastByteAt);
        }
        r.fixedMs += fixedPauseMs(e);
    }
    r.fixedMs += ownPausesMs;
    r.tailMs = msBetween(lastByte, end);
    for (const auto p : clock.pauses) {
        r.keptMs += static_cast<double>(p.count());
        r.pauses300 += p == 300ms;
        r.pauses100 += p == 100ms;
    }
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

class Bench {
public:
    Bench()
        : sim_({"--delay", std::to_string(kSimDelayMs), "--url", kUrl, "--number", kNumber,
                "--last-doc", kLastDoc, "--turnover", "000000123405,000000000095"}) {
        auto transport = std::make_unique<RecordingTransport>();
        auto clock = std::make_unique<RecordingClock>();
        link_ = transport.get();
        auto link = std::make_unique<fd::SerialLink>(std::move(transport));
        clock_ = clock.get();
        const QString port = QString::fromStdString(sim_.port());
        window_ = std::make_unique<TAPP>(
            fd::DeviceSettings{std::u16string(kUrl.begin(), kUrl.end()),
                               fd::SecretText(kAccessCode)},
            std::move(link), std::move(clock), [port] { return QStringList{port}; });
        window_->show();
        QApplication::setActiveWindow(window_.get());
        if (!QTest::qWaitForWindowActive(window_.get()) ||
            !QTest::qWaitFor([this] { return window_->ComboBox1->count() > 0; })) {
            throw std::runtime_error("the window did not come up");
        }
    }

    ~Bench() { window_.reset(); }

    std::vector<Run> statusQuery(int runs) {
        std::vector<Run> out;
        for (int i = 0; i < runs; ++i) {
            if (window_->link().Connected()) {
                click(window_->SpeedButton3); // close, not timed
            }
            selectPort();
            out.push_back(timed(window_->SpeedButton3, 0, "status query"));
        }
        return out;
    }

    std::vector<Run> restart(int runs) {
        if (!window_->link().Connected()) {
            selectPort();
            click(window_->SpeedButton3);
        }
        std::vector<Run> out;
        for (int i = 0; i < runs; ++i) {
            out.push_back(timed(window_->SpeedButton1, kRestartOwnPausesMs, "restart"));
        }
        return out;
    }

private:
    void selectPort() {
        QLineEdit* edit = window_->ComboBox1->lineEdit();
        edit->setText(QString::fromStdString(sim_.port()));
        edit->selectAll();
    }

    void click(QWidget* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        check("a click");
    }

    /// Clicks button, times the handler, and checks that it left the window filled.
    Run timed(QWidget* button, double ownPausesMs, const char* what) {
        link_->exchanges.clear();
        clock_->pauses.clear();
        const auto start = Steady::now();
        QTest::mouseClick(button, Qt::LeftButton);
        const auto end = Steady::now();
        check(what);
        if (!window_->link().Connected()) {
            throw std::runtime_error(std::string(what) + ": the link is not open");
        }
        return summarize(msBetween(start, end), end, *link_, *clock_, ownPausesMs);
    }

    /// The workflow must have ended without an error box, with every field filled.
    void check(const char* what) {
        QApplication::processEvents(); // lets a pending error box come up and be caught
        if (!boxes_.shown.empty()) {
            throw std::runtime_error(std::string(what) + ": message box \"" +
                                     boxes_.shown.front().text.toStdString() + "\"");
        }
        const bool open = window_->link().Connected();
        if (open && (window_->StaticText1->text() != QString::fromStdString(kNumber) ||
                     window_->StaticText2->text() != kTotal ||
                     window_->StaticText3->text() != QString::fromStdString(kLastDoc) ||
                     window_->SpeedButton2->text() != QStringLiteral("Онлайн") ||
                     !window_->SpeedButton1->isEnabled())) {
            throw std::runtime_error(std::string(what) + ": the window is not filled as expected");
        }
    }

    fdtest::DevsimProcess sim_;
    // A failed workflow must end the benchmark, not hang it on a modal box.
    fdtest::BoxCatcher boxes_;
    RecordingTransport* link_ = nullptr;
    RecordingClock* clock_ = nullptr;
    std::unique_ptr<TAPP> window_;
};

struct Row {
    const char* name;
    std::vector<Run> runs;
    double slackMs;
};

void printTable(const std::vector<Row>& rows) {
    std::printf("%-13s %4s %9s %9s %9s %8s %8s %6s %9s %10s %7s %6s\n", "workflow", "runs",
                "median", "min", "max", "wire(a)", "kept(b)", "reply", "fixed(c)",
                "target<=", "own", "result");
    for (const Row& row : rows) {
        std::vector<double> ms;
        for (const Run& r : row.runs) {
            ms.push_back(r.ms);
        }
        const Run& r = row.runs.back();
        const double med = median(ms);
        const double budget = r.keptMs + r.replyMs() + r.wireMs();
        const double target = budget + row.slackMs;
        std::printf("%-13s %4zu %9.1f %9.1f %9.1f %8.1f %8.0f %6.0f %9.0f %10.1f %7.1f %6s\n",
                    row.name, row.runs.size(), med, *std::min_element(ms.begin(), ms.end()),
                    *std::max_element(ms.begin(), ms.end()), r.wireMs(), r.keptMs, r.replyMs(),
                    r.fixedMs, target, med - r.keptMs - r.replyMs(),
                    med <= target ? "PASS" : "FAIL");
    }
    std::printf("\nAll times in ms. median/min/max: click to the handler's end, when the last "
                "field is set.\n");
    std::printf("target = kept(b) + reply + wire(a) + slack (status query 50, restart 250), "
                "against the median.\n");
    std::printf("own = median - kept - reply: what the program adds itself (the pseudo-terminal "
                "takes no wire time).\n");
    std::printf("reply: the simulator's reply delay, devsim --delay %d, once per reply.\n",
                kSimDelayMs);
    for (const Row& row : rows) {
        const Run& r = row.runs.back();
        std::vector<double> tails;
        for (const Run& x : row.runs) {
            tails.push_back(x.tailMs);
        }
        bool same = true;
        for (const Run& x : row.runs) {
            same = same && x.sent == r.sent && x.received == r.received && x.replies == r.replies &&
                   x.keptMs == r.keptMs && x.fixedMs == r.fixedMs;
        }
        std::printf("%s: %d exchanges, %d replies; %zu bytes sent + %zu received; kept "
                    "%d x 300 + %d x 100 + %.0f between exchanges; last reply byte to the "
                    "end %.2f (median)%s\n",
                    row.name, r.exchanges, r.replies, r.sent, r.received, r.pauses300, r.pauses100,
                    r.keptMs - 300.0 * r.pauses300 - 100.0 * r.pauses100, median(tails),
                    same ? "" : "; NOTE: the runs differ in bytes or pauses");
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool smoke = argc == 2 && std::strcmp(argv[1], "--smoke") == 0;
    if (argc > 1 && !smoke) {
        std::fprintf(stderr, "usage: workflow_bench [--smoke]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The windows speak the language a run installs by default, as the programs' do.
    fd::lang::install(fd::kDefaultLanguage);
    try {
        Bench bench;
        std::vector<Row> rows;
        rows.push_back(
            {"status query", bench.statusQuery(smoke ? 1 : kStatusRuns), kStatusSlackMs});
        rows.push_back({"restart", bench.restart(smoke ? 1 : kRestartRuns), kRestartSlackMs});
        if (smoke) {
            std::printf("workflow_bench --smoke: the status query and the restart ran once each "
                        "and left the window filled\n");
        } else {
            printTable(rows);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "workflow_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The fleet's push: N shops (1,000 and 10,000 by default), each its own instance with 4
// ports, each pushing one run through fdlink-query's own code (runMetrics, remoteWriteBody,
// HttpSender, pushRun with a spool of its own) to a real prometheus with its remote-write
// receiver on loopback, which this program starts for each N in a folder of its own.
// Prints, per N: the request on the wire per shop (its body, and the request line and
// headers as one push alone writes them to its socket), the CPU time to make the samples, encode
// and compress them per shop, each push's latency (median and 99th percentile), the round's wall
// time and the receiver's ingest rate (its samples appended over that time), and the receiver's
// resident memory growth per 1,000 shops. Shops push 32 at a time, each over a connection
// of its own, as many shop PCs at once would.
//
// Every push must be taken and the receiver must have appended every sample pushed; a
// missed target fails the run too (exit status 1).
//
//   fleet_bench [--prometheus PATH] [--smoke | N...]
//     (--smoke: 20 shops, to see that it works: the pushes and the samples are judged, the
//     CPU and the round's time are not)
#include "core/clock.h"
#include "fdquery/push.h"
#include "fdquery/push_client.h"
#include "fdquery/remote_write.h"
#include "fdquery/run_metrics.h"
#include "fdquery/spool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

constexpr int kPorts = 4;
constexpr int kParallel = 32;

/// A thread's CPU time.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

/// Bytes the process has written, to files and sockets.
long long written() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") {
            return value;
        }
    }
    return -1;
}

long long residentKb(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long long kb = 0;
            status >> kb;
            return kb;
        }
    }
    return -1;
}

class SteadyClock final : public fd::Clock {
public:
    void Sleep(milliseconds duration) override { std::this_thread::sleep_for(duration); }
    milliseconds now() const override {
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    }
};

/// A shop's run: 4 devices that answered, as the simulator answers.
std::vector<fdquery::PortStatus> shopRun(int shop) {
    std::vector<fdquery::PortStatus> results;
    for (int port = 0; port < kPorts; ++port) {
        fdquery::PortStatus status;
        status.port = "COM" + std::to_string(3 + port);
        fd::StatusReport report;
        report.outcomes.fill(fd::StepOutcome::Read);
        char number[16];
        std::snprintf(number, sizeof number, "DT%06d", (shop * kPorts + port) % 1'000'000);
        report.identity = fd::Identity{number, "02123456"};
        report.date = fd::Date{2026, 12, 21};
        report.total = 1000.0 + shop + port * 0.25;
        report.lastSentDoc = std::to_string(1000 + shop);
        report.online = true;
        status.report = report;
        status.started = system_clock::now();
        status.elapsed = milliseconds(31 + port);
        status.held = milliseconds(30 + port);
        results.push_back(status);
    }
    return results;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

/// A metric of the receiver's own /metrics, summed over its series.
double receiverMetric(const char* name, const std::string& body) {
    double sum = 0;
    std::size_t at = 0;
    const std::string prefix = std::string(name);
    while ((at = body.find(prefix, at)) != std::string::npos) {
        const bool lineStart = at == 0 || body[at - 1] == '\n';
        const std::size_t end = body.find('\n', at);
        const std::string line = body.substr(at, end - at);
        at = end;
        if (!lineStart || (line[prefix.size()] != ' ' && line[prefix.size()] != '{')) {
            continue;
        }
        sum += std::stod(line.substr(line.rfind(' ') + 1));
    }
    return sum;
}

/// The body of a GET of url; empty when it fails.
std::string fetch(const QString& url) {
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const std::string body =
        reply->error() == QNetworkReply::NoError ? reply->readAll().toStdString() : "";
    delete reply;
    return body;
}

int freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

struct Round {
    int shops = 0;
    double wireBytes = 0; // per shop, median
    double cpuMs = 0;     // per shop, mean
    double cpuMaxMs = 0;  // per shop, the most
    double latencyMedian = 0, latencyP99 = 0;
    double wallSeconds = 0;
    double samples = 0;
    double samplesPushed = 0;
    double kbPer1000 = 0;
    int failed = 0;
};

Round round(const QString& prometheus, int shops) {
    QTemporaryDir dir;
    const int port = freePort();
    const QString config = dir.filePath("prometheus.yml");
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    file.write("global:\n  scrape_interval: 1m\n");
    file.close();
    QProcess server;
    server.setStandardOutputFile(dir.filePath("prometheus.log"));
    server.setStandardErrorFile(dir.filePath("prometheus.log"));
    server.start(prometheus,
                 {"--config.file=" + config, "--storage.tsdb.path=" + dir.filePath("tsdb"),
                  QString("--web.listen-address=127.0.0.1:%1").arg(port),
                  "--web.enable-remote-write-receiver"});
    const QString base = QString("http://127.0.0.1:%1").arg(port);
    bool ready = false;
    for (int i = 0;
         i < 100 && !(ready = fetch(base + "/-/ready").find("Ready") != std::string::npos); ++i) {
        QThread::msleep(100);
    }
    if (!ready) {
        QFile log(dir.filePath("prometheus.log"));
        log.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "fleet_bench: %s was not ready on %s within 10 s; its output:\n%s\n",
                     qPrintable(prometheus), qPrintable(base), log.readAll().constData());
        server.kill();
        server.waitForFinished(30000);
        Round r;
        r.shops = shops;
        r.failed = shops;
        return r;
    }
    QThread::sleep(2); // its start-up allocations settled
    // The request's bytes besides its body, from one push alone: what the process wrote
    // less the spool's copy of the body and the body itself.
    long long overhead = 0;
    {
        SteadyClock clock;
        fdquery::RunMetrics metrics = fdquery::runMetrics(shopRun(0));
        fdquery::addPushSamples(metrics, 0);
        const fdquery::Request request =
            fdquery::encode(fdquery::remoteWriteFormat(), metrics, {"fdlink", "calibration"}, 1);
        const std::string& body = request.body;
        fdquery::PushTarget target;
        target.url = QUrl(base + "/api/v1/write");
        fdquery::HttpSender sender(target);
        fdquery::Spool spool(dir.filePath("spool/calibration").toStdString());
        const long long before = written();
        fdquery::pushRun(spool, sender, request, clock);
        overhead = written() - before - 2 * static_cast<long long>(body.size());
    }
    const long long rssBefore = residentKb(server.processId());
    const double appendedBefore =
        receiverMetric("prometheus_tsdb_head_samples_appended_total", fetch(base + "/metrics"));

    std::vector<double> wire(static_cast<std::size_t>(shops));
    std::vector<double> cpu(static_cast<std::size_t>(shops));
    std::vector<double> latency(static_cast<std::size_t>(shops));
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::atomic<long long> pushed{0}; // samples in the requests the receiver took
    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> workers;
    for (int w = 0; w < kParallel; ++w) {
        workers.emplace_back([&, w] {
            SteadyClock clock;
            for (int shop; (shop = next++) < shops;) {
                char name[24];
                std::snprintf(name, sizeof name, "shop-%05d", shop);
                const double cpuStart = threadCpuMs();
                fdquery::RunMetrics metrics = fdquery::runMetrics(shopRun(shop));
                fdquery::addPushSamples(metrics, 0);
                const fdquery::Request request = fdquery::encode(
                    fdquery::remoteWriteFormat(), metrics, {"fdlink", name},
                    duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
                const std::string& body = request.body;
                cpu[shop] = threadCpuMs() - cpuStart;
                // Each shop its own connection and its own spool, as its own PC.
                fdquery::PushTarget target;
                target.url = QUrl(base + "/api/v1/write");
                fdquery::HttpSender sender(target);
                fdquery::Spool spool(dir.filePath(QString("spool/%1").arg(w)).toStdString());
                const auto sent = steady_clock::now();
                const fdquery::PushReport report = fdquery::pushRun(spool, sender, request, clock);
                latency[shop] = duration<double, std::milli>(steady_clock::now() - sent).count();
                wire[shop] = static_cast<double>(body.size() + overhead);
                if (report.sent) {
                    pushed += static_cast<long long>(metrics.samples.size());
                } else {
                    ++failed;
                    std::fprintf(stderr, "%s: %s\n", name, report.failure.value_or("?").c_str());
                }
            }
        });
    }
    for (std::thread& t : workers) {
        t.join();
    }
    Round r;
    r.shops = shops;
    r.wallSeconds = static_cast<double>(wall.elapsed()) / 1000;
    r.failed = failed;
    r.samplesPushed = static_cast<double>(pushed);
    r.wireBytes = percentile(wire, 0.5);
    double total = 0;
    for (double ms : cpu) {
        total += ms;
    }
    r.cpuMs = total / shops;
    r.cpuMaxMs = percentile(cpu, 1.0);
    r.latencyMedian = percentile(latency, 0.5);
    r.latencyP99 = percentile(latency, 0.99);
    r.samples =
        receiverMetric("prometheus_tsdb_head_samples_appended_total", fetch(base + "/metrics")) -
        appendedBefore;
    QThread::sleep(2);
    r.kbPer1000 = static_cast<double>(residentKb(server.processId()) - rssBefore) / shops * 1000;
    server.terminate();
    server.waitForFinished(30000);
    return r;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QString prometheus = QStandardPaths::findExecutable("prometheus");
    std::vector<int> sizes;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--prometheus" && i + 1 < argc) {
            prometheus = argv[++i];
        } else if (arg == "--smoke") {
            smoke = true;
        } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos &&
                   arg.size() < 7 && std::stoi(arg) > 0) {
            sizes.push_back(std::stoi(arg));
        } else {
            std::fprintf(stderr, "usage: fleet_bench [--prometheus PATH] [--smoke | N...]\n");
            return 2;
        }
    }
    if (smoke && !sizes.empty()) {
        std::fprintf(stderr, "usage: fleet_bench [--prometheus PATH] [--smoke | N...]\n");
        return 2;
    }
    if (smoke) {
        sizes = {20};
    } else if (sizes.empty()) {
        sizes = {1000, 10000};
    }
    if (prometheus.isEmpty()) {
        std::fprintf(stderr, "fleet_bench: no prometheus on PATH (scripts/deps.sh installs it); "
                             "or give --prometheus PATH\n");
        return 1;
    }
    std::printf("%7s %9s %9s %9s %9s %9s %8s %12s %10s %6s\n", "shops", "wire B", "cpu ms",
                "cpu max", "lat p50", "lat p99", "round s", "samples/s", "KB/1000", "failed");
    int status = 0;
    for (const int shops : sizes) {
        const Round r = round(prometheus, shops);
        std::printf("%7d %9.0f %9.3f %9.3f %9.1f %9.1f %8.1f %12.0f %10.0f %6d\n", r.shops,
                    r.wireBytes, r.cpuMs, r.cpuMaxMs, r.latencyMedian, r.latencyP99, r.wallSeconds,
                    r.samples / r.wallSeconds, r.kbPer1000, r.failed);
        std::fflush(stdout);
        if (r.samples != r.samplesPushed) {
            std::fprintf(stderr,
                         "fleet_bench: the receiver appended %.0f samples of the %.0f "
                         "pushed\n",
                         r.samples, r.samplesPushed);
        }
        const bool taken = r.failed == 0 && r.samples == r.samplesPushed;
        const bool met =
            r.cpuMs <= 1.0 && r.wireBytes <= 4096 && (shops < 10000 || r.wallSeconds < 60);
        status |= taken && (smoke || met) ? 0 : 1;
    }
    std::printf("targets: cpu ms <= 1 and wire B <= 4096 per shop of 4 ports; 10,000 shops "
                "in under 60 s%s\n",
                smoke ? " (not judged with --smoke)" : "");
    return status;
}

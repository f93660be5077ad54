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
// Beside them, the receiver side's CPU per push: that of prometheus, and of nginx's master
// and workers where the front stands before it.
//
// The receiver is, by the option given:
//   (none)     prometheus alone, plain HTTP;
//   --front    the front of packaging/front (nginx with front.js, from the shipped site
//              template) over TLS before prometheus on loopback, a table of N shops' hashed
//              bearer tokens, each shop pushing with its own;
//   --web-yml  prometheus alone over TLS with a web.yml of N basic-auth users (bcrypt at
//              htpasswd -B's cost, 5), each shop pushing as its own user.
// Over TLS each push is a new connection with a full handshake, as a shop PC's run makes.
//
// Every push must be taken and the receiver must have appended every sample pushed; a
// missed target (judged for prometheus alone) fails the run too (exit status 1).
//
//   fleet_bench [--prometheus PATH] [--front [--nginx PATH] [--js-module PATH]
//               [--front-dir DIR] | --web-yml] [--smoke | N...]
//     (--smoke: 20 shops, to see that it works: the pushes and the samples are judged, the
//     CPU and the round's time are not)
#include "core/clock.h"
#include "fdquery/push.h"
#include "fdquery/push_client.h"
#include "fdquery/remote_write.h"
#include "fdquery/run_metrics.h"
#include "fdquery/spool.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <crypt.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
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

/// A GET of url, trusting ca alone when it is given, with authorization when it is not
/// empty: its status (0 when it failed) and body.
struct Fetched {
    int status = 0;
    std::string body;
};
Fetched fetch(const QString& url, const QList<QSslCertificate>& ca = {},
              const QByteArray& authorization = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    if (!ca.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(ca);
        request.setSslConfiguration(tls);
    }
    if (!authorization.isEmpty()) {
        request.setRawHeader("Authorization", authorization);
    }
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    Fetched fetched;
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError) {
        fetched.body = reply->readAll().toStdString();
    }
    delete reply;
    return fetched;
}

int freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

/// The CPU time (user and system) a process has used, in ms; 0 when it is gone.
double processCpuMs(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// The processes whose parent is pid.
std::vector<qint64> childrenOf(qint64 pid) {
    std::vector<qint64> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat("/proc/" + name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long long parent = 0;
        if (fields >> state >> parent && parent == pid) {
            found.push_back(std::stoll(name));
        }
    }
    closedir(proc);
    return found;
}

/// The CPU of a process and its children (nginx's master and its workers), in ms.
double treeCpuMs(qint64 pid) {
    double ms = processCpuMs(pid);
    for (const qint64 child : childrenOf(pid)) {
        ms += processCpuMs(child);
    }
    return ms;
}

enum class Receiver { Plain, Front, WebYml };

const char* receiverName(Receiver receiver) {
    switch (receiver) {
    case Receiver::Front:
        return "front";
    case Receiver::WebYml:
        return "web.yml";
    case Receiver::Plain:
        break;
    }
    return "plain";
}

struct Options {
    QString prometheus;
    QString nginx;
    QString jsModule = "/usr/lib/nginx/modules/ngx_http_js_module.so";
    QString frontDir;
    Receiver receiver = Receiver::Plain;
};

std::string readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

/// Runs a tool (openssl) to its end; false, with its output on standard error, when it fails.
bool runTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "fleet_bench: %s %s failed: %s\n", qPrintable(program),
                     qPrintable(args.join(' ')), process.readAll().constData());
        return false;
    }
    return true;
}

/// A throwaway CA and a certificate for 127.0.0.1 signed by it, in dir: ca.crt, server.crt
/// and server.key.
bool makeCertificates(const QTemporaryDir& dir) {
    const QString ec = "ec_paramgen_curve:P-256";
    QFile ext(dir.filePath("server.ext"));
    if (!ext.open(QIODevice::WriteOnly)) {
        return false;
    }
    ext.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    ext.close();
    return runTool("openssl",
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout",
                    dir.filePath("ca.key"), "-out", dir.filePath("ca.crt"), "-days", "2", "-subj",
                    "/CN=fleet-bench-ca", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"}) &&
           runTool("openssl", {"req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout",
                               dir.filePath("server.key"), "-out", dir.filePath("server.csr"),
                               "-subj", "/CN=127.0.0.1"}) &&
           runTool("openssl", {"x509", "-req", "-in", dir.filePath("server.csr"), "-CA",
                               dir.filePath("ca.crt"), "-CAkey", dir.filePath("ca.key"),
                               "-CAcreateserial", "-out", dir.filePath("server.crt"), "-days", "2",
                               "-extfile", dir.filePath("server.ext")});
}

/// The site template with each directive of values set, its lines in order: it must have
/// as many lines of it as values are given (two servers listen: the shops' and the
/// enrolled shops' on loopback).
bool renderSite(QString& site, const std::vector<std::pair<QString, QStringList>>& values) {
    for (const auto& [directive, wanted] : values) {
        const QRegularExpression line(
            QString(R"(^([ \t]*)%1[ \t][^;\n]*;)").arg(QRegularExpression::escape(directive)),
            QRegularExpression::MultilineOption);
        std::vector<QRegularExpressionMatch> found;
        for (auto it = line.globalMatch(site); it.hasNext();) {
            found.push_back(it.next());
        }
        if (found.size() != static_cast<std::size_t>(wanted.size())) {
            std::fprintf(stderr, "fleet_bench: the site template has %zu lines of %s, not %lld\n",
                         found.size(), qPrintable(directive),
                         static_cast<long long>(wanted.size()));
            return false;
        }
        // From the last, so that the earlier matches' places stay where they were.
        for (std::size_t i = found.size(); i-- > 0;) {
            site.replace(found[i].capturedStart(), found[i].capturedLength(),
                         found[i].captured(1) + directive + ' ' +
                             wanted[static_cast<qsizetype>(i)] + ';');
        }
    }
    return true;
}

/// A bcrypt hash of password at cost 5, as htpasswd -B makes by default.
std::string bcrypt(const std::string& password) {
    char random[16];
    for (char& c : random) {
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", 5, random, sizeof random, salt, sizeof salt) == nullptr) {
        return {};
    }
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
    return hash != nullptr && hash[0] == '$' ? std::string(hash) : std::string();
}

std::string shopName(int shop) {
    char name[24];
    std::snprintf(name, sizeof name, "shop-%05d", shop);
    return name;
}

/// A started process, killed and reaped at the end.
struct Started {
    QProcess process;
    ~Started() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(30000)) {
                process.kill();
                process.waitForFinished(30000);
            }
        }
    }
};

/// Polls until ready() or 10 s, or until process ended; prints what the log holds when it
/// is not ready.
bool waitUntil(const QProcess& process, const std::function<bool()>& ready, const char* what,
               const QString& log) {
    for (int i = 0; i < 100 && process.state() != QProcess::NotRunning; ++i) {
        if (ready()) {
            return true;
        }
        QThread::msleep(100);
    }
    std::fprintf(stderr, "fleet_bench: %s was not ready within 10 s or ended; its log:\n%s\n", what,
                 readAll(log).c_str());
    return false;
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
    double nginxMsPerPush = 0;
    double prometheusMsPerPush = 0;
    int failed = 0;
};

Round round(const Options& options, int shops) {
    Round r;
    r.shops = shops;
    r.failed = shops;
    const Receiver receiver = options.receiver;
    QTemporaryDir dir;
    const bool tls = receiver != Receiver::Plain;
    if (tls && !makeCertificates(dir)) {
        return r;
    }
    QList<QSslCertificate> ca;
    if (tls) {
        ca = fdquery::readCaFile(dir.filePath("ca.crt"));
    }
    // Each shop's credential, and one more for the calibration's push.
    std::vector<std::string> credentials(static_cast<std::size_t>(shops) + 1);
    for (std::string& credential : credentials) {
        credential = QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                         .append(QByteArray::number(QRandomGenerator::global()->generate64(), 16))
                         .toStdString();
    }
    const auto nameOf = [shops](int shop) {
        return shop == shops ? std::string("calibration") : shopName(shop);
    };
    const auto authorization = [&](int shop) -> QByteArray {
        const QByteArray credential = QByteArray::fromStdString(credentials[shop]);
        if (receiver == Receiver::Front) {
            return "Bearer " + credential;
        }
        if (receiver == Receiver::WebYml) {
            return "Basic " +
                   (QByteArray::fromStdString(nameOf(shop)) + ':' + credential).toBase64();
        }
        return {};
    };

    const int port = freePort();
    const QString config = dir.filePath("prometheus.yml");
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    file.write("global:\n  scrape_interval: 1m\n");
    file.close();
    QStringList args{"--config.file=" + config, "--storage.tsdb.path=" + dir.filePath("tsdb"),
                     QString("--web.listen-address=127.0.0.1:%1").arg(port),
                     "--web.enable-remote-write-receiver"};
    if (receiver == Receiver::WebYml) {
        // The users' hashes, made on a few threads: 10,000 take some 25 s on one.
        std::vector<std::string> hashes(credentials.size());
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> hashing;
        for (int t = 0; t < 4; ++t) {
            hashing.emplace_back([&] {
                for (std::size_t i; (i = next++) < hashes.size();) {
                    hashes[i] = bcrypt(credentials[i]);
                }
            });
        }
        for (std::thread& t : hashing) {
            t.join();
        }
        std::string web =
            "tls_server_config:\n  cert_file: " + dir.filePath("server.crt").toStdString() +
            "\n  key_file: " + dir.filePath("server.key").toStdString() + "\nbasic_auth_users:\n";
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            if (hashes[i].empty()) {
                std::fprintf(stderr, "fleet_bench: bcrypt failed\n");
                return r;
            }
            web += "  " + nameOf(static_cast<int>(i)) + ": '" + hashes[i] + "'\n";
        }
        QFile webFile(dir.filePath("web.yml"));
        webFile.open(QIODevice::WriteOnly);
        webFile.write(web.data(), static_cast<qint64>(web.size()));
        webFile.close();
        args << "--web.config.file=" + dir.filePath("web.yml");
    }
    Started server;
    server.process.setStandardOutputFile(dir.filePath("prometheus.log"));
    server.process.setStandardErrorFile(dir.filePath("prometheus.log"));
    server.process.start(options.prometheus, args);
    // The receiver's own pages, read past the front: with web.yml, over TLS as a user.
    const QString base = QString(receiver == Receiver::WebYml ? "https" : "http") +
                         QString("://127.0.0.1:%1").arg(port);
    const QList<QSslCertificate> baseCa =
        receiver == Receiver::WebYml ? ca : QList<QSslCertificate>{};
    const QByteArray baseAuth = receiver == Receiver::WebYml ? authorization(shops) : QByteArray{};
    if (!waitUntil(
            server.process,
            [&] {
                return fetch(base + "/-/ready", baseCa, baseAuth).body.find("Ready") !=
                       std::string::npos;
            },
            "prometheus", dir.filePath("prometheus.log"))) {
        return r;
    }

    // The front: the shipped site with its paths, ports and certificate set.
    Started nginx;
    QString url = base + "/api/v1/write";
    if (receiver == Receiver::Front) {
        std::string table = "{\n";
        for (std::size_t i = 0; i < credentials.size(); ++i) {
            table += (i == 0 ? " \"" : ",\n \"") +
                     QCryptographicHash::hash(QByteArray::fromStdString(credentials[i]),
                                              QCryptographicHash::Sha256)
                         .toHex()
                         .toStdString() +
                     "\": \"" + nameOf(static_cast<int>(i)) + "\"";
        }
        table += "\n}\n";
        QFile tableFile(dir.filePath("shops.json"));
        tableFile.open(QIODevice::WriteOnly);
        tableFile.write(table.data(), static_cast<qint64>(table.size()));
        tableFile.close();
        QFile admins(dir.filePath("admins.htpasswd"));
        admins.open(QIODevice::WriteOnly);
        admins.close();
        const QString templatePath = options.frontDir + "/fdlink-front.conf";
        QString site = QString::fromStdString(readAll(templatePath));
        if (site.isEmpty()) {
            std::fprintf(stderr, "fleet_bench: cannot read %s (give --front-dir DIR)\n",
                         qPrintable(templatePath));
            return r;
        }
        const int frontPort = freePort();
        if (!renderSite(site,
                        {{"js_import", {"fdlink from " + options.frontDir + "/front.js"}},
                         {"js_preload_object", {"shops from " + dir.filePath("shops.json")}},
                         {"server", {QString("127.0.0.1:%1").arg(port)}},
                         {"listen",
                          {QString("127.0.0.1:%1 ssl").arg(frontPort),
                           QString("127.0.0.1:%1").arg(freePort())}},
                         {"ssl_certificate", {dir.filePath("server.crt")}},
                         {"ssl_certificate_key", {dir.filePath("server.key")}},
                         {"access_log", {dir.filePath("access.log") + " fdlink_front", "off"}},
                         {"auth_basic_user_file", {dir.filePath("admins.htpasswd")}}})) {
            return r;
        }
        QFile siteFile(dir.filePath("site.conf"));
        siteFile.open(QIODevice::WriteOnly);
        siteFile.write(site.toUtf8());
        siteFile.close();
        QString conf = "load_module " + options.jsModule + ";\n";
        if (geteuid() == 0) {
            conf += "user root;\n"; // its files are in this folder, which root's workers read
        }
        conf += "pid " + dir.filePath("nginx.pid") + ";\nerror_log " + dir.filePath("error.log") +
                " warn;\nworker_processes 4;\nevents { worker_connections 1024; }\nhttp {\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            conf += QString("    %1_temp_path %2/%1;\n").arg(kind, dir.filePath("temp"));
        }
        conf += "    include " + dir.filePath("site.conf") + ";\n}\n";
        QDir(dir.path()).mkdir("temp");
        QFile confFile(dir.filePath("nginx.conf"));
        confFile.open(QIODevice::WriteOnly);
        confFile.write(conf.toUtf8());
        confFile.close();
        nginx.process.setStandardOutputFile(dir.filePath("nginx.out"));
        nginx.process.setStandardErrorFile(dir.filePath("nginx.out"));
        nginx.process.start(options.nginx, {"-p", dir.path(), "-c", dir.filePath("nginx.conf"),
                                            "-e", dir.filePath("error.log"), "-g", "daemon off;"});
        const QString front = QString("https://127.0.0.1:%1").arg(frontPort);
        // Up when it refuses an administrator's page without a credential.
        if (!waitUntil(
                nginx.process, [&] { return fetch(front + "/", ca).status == 401; }, "nginx",
                dir.filePath("error.log"))) {
            std::fprintf(stderr, "%s\n", readAll(dir.filePath("nginx.out")).c_str());
            return r;
        }
        url = front + "/api/v1/write";
    }
    const auto targetOf = [&](int shop) {
        fdquery::PushTarget target;
        target.url = QUrl(url);
        target.ca = ca;
        target.authorization = authorization(shop);
        if (!target.authorization.isEmpty()) {
            target.secrets.push_back(target.authorization);
        }
        return target;
    };

    QThread::sleep(2); // its start-up allocations settled
    // The request's bytes besides its body, from one request alone on a new connection,
    // sent without the spool (whose notes are no bytes on the wire): what the process
    // wrote less the body (over TLS, the handshake and the records' framing too).
    long long overhead = 0;
    {
        fdquery::RunMetrics metrics = fdquery::runMetrics(shopRun(0));
        fdquery::addPushSamples(metrics, 0);
        const fdquery::Request request = fdquery::encode(
            fdquery::remoteWriteFormat(), metrics, {"fdlink", "calibration"},
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
        const std::string& body = request.body;
        fdquery::HttpSender sender(targetOf(shops));
        const long long before = written();
        const fdquery::Attempt attempt = sender.send(request, milliseconds(10000));
        overhead = written() - before - static_cast<long long>(body.size());
        if (attempt.kind != fdquery::Attempt::Kind::Sent) {
            std::fprintf(stderr, "fleet_bench: the calibration's request was not taken: %s\n",
                         attempt.reason.c_str());
            return r;
        }
    }
    const long long rssBefore = residentKb(server.process.processId());
    const double appendedBefore = receiverMetric("prometheus_tsdb_head_samples_appended_total",
                                                 fetch(base + "/metrics", baseCa, baseAuth).body);
    const double prometheusCpuBefore = processCpuMs(server.process.processId());
    const double nginxCpuBefore =
        receiver == Receiver::Front ? treeCpuMs(nginx.process.processId()) : 0;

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
                const std::string name = shopName(shop);
                const double cpuStart = threadCpuMs();
                fdquery::RunMetrics metrics = fdquery::runMetrics(shopRun(shop));
                fdquery::addPushSamples(metrics, 0);
                const fdquery::Request request = fdquery::encode(
                    fdquery::remoteWriteFormat(), metrics, {"fdlink", name},
                    duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
                const std::string& body = request.body;
                cpu[shop] = threadCpuMs() - cpuStart;
                // Each shop its own connection and its own spool, as its own PC.
                fdquery::HttpSender sender(targetOf(shop));
                fdquery::Spool spool(dir.filePath(QString("spool/%1").arg(w)).toStdString());
                const auto sent = steady_clock::now();
                const fdquery::PushReport report = fdquery::pushRun(spool, sender, request, clock);
                latency[shop] = duration<double, std::milli>(steady_clock::now() - sent).count();
                wire[shop] = static_cast<double>(body.size() + overhead);
                if (report.sent) {
                    pushed += static_cast<long long>(metrics.samples.size());
                } else {
                    ++failed;
                    std::fprintf(stderr, "%s: %s\n", name.c_str(),
                                 report.failure.value_or("?").c_str());
                }
            }
        });
    }
    for (std::thread& t : workers) {
        t.join();
    }
    r.wallSeconds = static_cast<double>(wall.elapsed()) / 1000;
    r.prometheusMsPerPush =
        (processCpuMs(server.process.processId()) - prometheusCpuBefore) / shops;
    if (receiver == Receiver::Front) {
        r.nginxMsPerPush = (treeCpuMs(nginx.process.processId()) - nginxCpuBefore) / shops;
        // Every push taken went through the front: its log has each shop's push, answered 204.
        std::ifstream log(dir.filePath("access.log").toStdString());
        std::vector<bool> logged(static_cast<std::size_t>(shops));
        for (std::string line; std::getline(log, line);) {
            std::istringstream fields(line);
            std::string address, shop;
            fields >> address >> shop;
            const std::size_t at = line.find("\"POST /api/v1/write HTTP/1.1\" 204 ");
            if (at != std::string::npos && shop.rfind("shop-", 0) == 0) {
                const int n = std::atoi(shop.c_str() + 5);
                if (n >= 0 && n < shops) {
                    logged[static_cast<std::size_t>(n)] = true;
                }
            }
        }
        const auto missing = std::count(logged.begin(), logged.end(), false);
        if (missing > 0) {
            std::fprintf(stderr, "fleet_bench: the front's log has no 204 for %lld shops\n",
                         static_cast<long long>(missing));
            failed += static_cast<int>(missing);
        }
    }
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
    r.samples = receiverMetric("prometheus_tsdb_head_samples_appended_total",
                               fetch(base + "/metrics", baseCa, baseAuth).body) -
                appendedBefore;
    QThread::sleep(2);
    r.kbPer1000 =
        static_cast<double>(residentKb(server.process.processId()) - rssBefore) / shops * 1000;
    return r;
}

constexpr const char* kUsage =
    "usage: fleet_bench [--prometheus PATH] [--front [--nginx PATH] [--js-module PATH] "
    "[--front-dir DIR] | --web-yml] [--smoke | N...]\n";

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Options options;
    options.prometheus = QStandardPaths::findExecutable("prometheus");
    options.nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/sbin"});
#ifdef FDLINK_FRONT_DIR
    options.frontDir = FDLINK_FRONT_DIR;
#endif
    std::vector<int> sizes;
    bool smoke = false;
    bool front = false;
    bool webYml = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = i + 1 < argc;
        if (arg == "--prometheus" && valued) {
            options.prometheus = argv[++i];
        } else if (arg == "--nginx" && valued) {
            options.nginx = argv[++i];
        } else if (arg == "--js-module" && valued) {
            options.jsModule = argv[++i];
        } else if (arg == "--front-dir" && valued) {
            options.frontDir = argv[++i];
        } else if (arg == "--front") {
            front = true;
        } else if (arg == "--web-yml") {
            webYml = true;
        } else if (arg == "--smoke") {
            smoke = true;
        } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos &&
                   arg.size() < 7 && std::stoi(arg) > 0) {
            sizes.push_back(std::stoi(arg));
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if ((smoke && !sizes.empty()) || (front && webYml)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    options.receiver = front ? Receiver::Front : webYml ? Receiver::WebYml : Receiver::Plain;
    if (smoke) {
        sizes = {20};
    } else if (sizes.empty()) {
        sizes = {1000, 10000};
    }
    if (options.prometheus.isEmpty()) {
        std::fprintf(stderr, "fleet_bench: no prometheus on PATH (scripts/deps.sh installs it); "
                             "or give --prometheus PATH\n");
        return 1;
    }
    if (front && (options.nginx.isEmpty() || !QFile::exists(options.jsModule))) {
        std::fprintf(stderr,
                     "fleet_bench: --front needs nginx and its njs module (%s): scripts/deps.sh "
                     "installs nginx and libnginx-mod-http-js; or give --nginx PATH and "
                     "--js-module PATH\n",
                     qPrintable(options.jsModule));
        return 1;
    }
    std::printf("%-8s %7s %9s %9s %9s %9s %9s %8s %12s %10s %9s %9s %6s\n", "receiver", "shops",
                "wire B", "cpu ms", "cpu max", "lat p50", "lat p99", "round s", "samples/s",
                "KB/1000", "nginx ms", "prom ms", "failed");
    int status = 0;
    for (const int shops : sizes) {
        const Round r = round(options, shops);
        std::printf("%-8s %7d %9.0f %9.3f %9.3f %9.1f %9.1f %8.1f %12.0f %10.0f %9.3f %9.3f %6d\n",
                    receiverName(options.receiver), r.shops, r.wireBytes, r.cpuMs, r.cpuMaxMs,
                    r.latencyMedian, r.latencyP99, r.wallSeconds,
                    r.wallSeconds > 0 ? r.samples / r.wallSeconds : 0, r.kbPer1000,
                    r.nginxMsPerPush, r.prometheusMsPerPush, r.failed);
        std::fflush(stdout);
        if (r.samples != r.samplesPushed) {
            std::fprintf(stderr,
                         "fleet_bench: the receiver appended %.0f samples of the %.0f "
                         "pushed\n",
                         r.samples, r.samplesPushed);
        }
        const bool taken = r.failed == 0 && r.samples == r.samplesPushed && r.samples > 0;
        const bool met =
            options.receiver != Receiver::Plain ||
            (r.cpuMs <= 1.0 && r.wireBytes <= 4096 && (shops < 10000 || r.wallSeconds < 60));
        status |= taken && (smoke || met) ? 0 : 1;
    }
    if (options.receiver == Receiver::Plain) {
        std::printf("targets: cpu ms <= 1 and wire B <= 4096 per shop of 4 ports; 10,000 shops "
                    "in under 60 s%s\n",
                    smoke ? " (not judged with --smoke)" : "");
    } else {
        std::printf("no targets before %s: the figures stand beside prometheus alone's\n",
                    options.receiver == Receiver::Front ? "the front" : "web.yml's users");
    }
    std::printf("nginx ms, prom ms: the receiver side's CPU per push (nginx's master and "
                "workers; prometheus), over the round\n");
    return status;
}

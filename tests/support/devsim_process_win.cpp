#include "support/devsim_process.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <windows.h>

namespace fdtest {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

fs::path brokerFolder() {
    const char* folder = std::getenv("FDTEST_DEVSIM_BROKER");
    if (folder == nullptr || *folder == '\0') {
        throw std::runtime_error("devsim: FDTEST_DEVSIM_BROKER is not set: run the Windows "
                                 "tests with scripts/windows/run-tests.sh");
    }
    return fs::path(folder);
}

/// The whole file, or nothing while it does not exist.
std::optional<std::string> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Writes the request file. Its last line is "." so that the broker can tell a whole one
/// from one still being written (a rename would do, but Wine's fails now and then when
/// many programs run at once).
void publish(const fs::path& path, const std::string& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << lines << ".\n";
    out.close();
    if (!out) {
        throw std::runtime_error("devsim: cannot write " + path.string());
    }
}

/// Waits for one of the files named by extensions beside request, returns its extension
/// and content.
std::optional<std::pair<std::string, std::string>>
awaitAnswer(const std::string& request, std::initializer_list<const char*> extensions,
            milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    do {
        for (const char* extension : extensions) {
            if (auto text = slurp(request + extension)) {
                return std::pair{std::string(extension), *text};
            }
        }
        std::this_thread::sleep_for(milliseconds(5));
    } while (SteadyClock::now() < deadline);
    return std::nullopt;
}

} // namespace

const std::string& devsimBinary() {
    static const std::string path = "devsim (through the broker)";
    return path;
}

DevsimProcess::DevsimProcess(std::vector<std::string> args, milliseconds startTimeout) {
    // Unique across processes and runs: Wine hands out the same process ids again and again,
    // and an old request's answers stay in the folder until their reader removes them.
    static std::atomic<int> counter{0};
    static const std::uint64_t run =
        std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32);
    request_ = (brokerFolder() / (std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(run) + "-" + std::to_string(counter++)))
                   .string();
    std::string lines;
    for (const std::string& arg : args) {
        lines += arg + "\n";
    }
    publish(request_ + ".args", lines);
    // The broker adds its own start-up to devsim's.
    const auto answer =
        awaitAnswer(request_, {".port", ".error"}, startTimeout + milliseconds(5000));
    if (!answer) {
        status_ = -1;
        throw std::runtime_error("devsim: the broker did not answer within " +
                                 std::to_string(startTimeout.count() + 5000) + " ms");
    }
    if (answer->first == ".error") {
        status_ = -1;
        throw std::runtime_error("devsim: " + answer->second);
    }
    std::istringstream port(answer->second);
    port >> port_ >> pid_;
    std::error_code ignored;
    fs::remove(request_ + ".port", ignored);
}

DevsimProcess::~DevsimProcess() {
    stop();
}

int DevsimProcess::stop() {
    if (status_) {
        return *status_;
    }
    try {
        publish(request_ + ".stop", "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what()); // called from the destructor: no throw
        status_ = -1;
        return *status_;
    }
    const auto answer = awaitAnswer(request_, {".stopped"}, milliseconds(15000));
    status_ = answer ? std::atoi(answer->second.c_str()) : -1;
    std::error_code ignored;
    fs::remove(request_ + ".stopped", ignored);
    return *status_;
}

} // namespace fdtest

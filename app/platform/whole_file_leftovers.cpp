/*
 * Builds the hidden names that whole-file writes use for their temporary files and clears
 * abandoned ones out of a folder. Both halves depend on one name format: the process id that the
 * naming function puts after ".tmp-" is what the cleanup parses back to ask the system whether
 * that writer still runs. A change to the format in one has to be made in the other. A name with
 * no readable id is judged by its age alone.
 */
#include "platform/whole_file.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace fd {

namespace {

namespace fs = std::filesystem;

/// A new file beside its target that no writer has renamed within this is left over, even
/// when a process of its id runs (the id may have been given to another since).
constexpr std::chrono::hours kLeftAfter{1};

unsigned long currentProcess() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// In doubt the process counts as running: one that exists but may not be opened or signalled gives
// another error code, and its file then waits for the age limit.
bool processEnded(unsigned long pid) {
#ifdef _WIN32
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    // Signal 0 only asks whether the process exists. The range check comes first because kill
    // takes 0 and negative ids for process groups, and a larger number could turn negative in the
    // cast.
    return pid > 0 && pid <= static_cast<unsigned long>(INT32_MAX) &&
           ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

/// The writer's process id in the name's end after ".tmp-" ("4711-4f2a91c3"); nothing in
/// a name without one.
std::optional<unsigned long> writerOf(std::string_view rest) {
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0) {
        return std::nullopt;
    }
    unsigned long pid = 0;
    // The digits must fill everything before the dash: "4711-4f2a91c3" gives 4711, while
    // "47x1-4f2a91c3" stops at the x and gives nothing.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (error != std::errc() || end != rest.data() + dash) {
        return std::nullopt;
    }
    return pid;
}

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

fs::path wholeFileTemporaryName(const fs::path& path, unsigned random) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".tmp-%lu-%08x", currentProcess(), random);
    return path.parent_path() /
           fs::path(u8"." + path.filename().u8string() + reinterpret_cast<const char8_t*>(suffix));
}

void removeWriteLeftovers(const fs::path& folder, const fs::path& of) {
    const std::string prefix = of.empty() ? std::string(".") : "." + utf8(of.filename());
    const auto old = fs::file_time_type::clock::now() - kLeftAfter;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = utf8(it->path().filename());
        // The last ".tmp-" counts, since the target's own name may contain one. For a target
        // "a.prom" the prefix is ".a.prom", 7 long, so the mark must stand at 7; in
        // ".a.prom.bak.tmp-1-2" it stands at 11, and that file belongs to another target.
        const std::size_t tmp = name.rfind(".tmp-");
        if (!name.starts_with(prefix) || tmp == std::string::npos || tmp < prefix.size() ||
            (!of.empty() && tmp != prefix.size())) {
            continue;
        }
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) {
            continue;
        }
        const std::optional<unsigned long> writer =
            writerOf(std::string_view(name).substr(tmp + 5));
        const bool gone = writer && *writer != currentProcess() && processEnded(*writer);
        if (gone || it->last_write_time(ignored) < old) {
            fs::remove(it->path(), ignored);
        }
    }
}

} // namespace fd

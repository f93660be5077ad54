/*
 * Keeps unsent requests as files in one folder, where the file name holds the state: the stamp
 * gives the age, an optional mark the format, and the ending whether a request waits or is set
 * aside. Nothing is cached between calls, so each listing reads the folder afresh and a change of
 * state is a rename. Adding a request checks the folder, makes room by dropping the oldest files,
 * then picks a free name and writes. The lock is a separate object that no method of the spool
 * takes, so a sender has to hold it around its whole pass.
 */
#include "fdquery/spool.h"

#include "core/error.h"
#include "platform/lock_file.h"
#include "platform/own_file.h"
#include "platform/owner_only_file.h"
#include "platform/whole_file.h"

#include <QCoreApplication>
#include <QLockFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fdquery {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWaiting = ".req";
constexpr const char* kAside = ".refused";
constexpr const char* kDroppedFile = "dropped";
constexpr const char* kLockFile = "push.lock";

} // namespace

std::string utf8(const fs::path& path) {
    // u8string gives char8_t, which std::string does not take directly, so the bytes are copied
    // one by one.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

bool endsWith(const std::string& name, std::string_view suffix) {
    // A bare suffix and a name that starts with a dot are not entries of the spool.
    return name.size() > suffix.size() && name.ends_with(suffix) && name.front() != '.';
}

/// Lower-case letters and digits alone (or nothing).
bool isMark(std::string_view text) {
    // An empty text passes, so a caller to whom empty matters has to test for it, as markOf does.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool byName(const fs::path& a, const fs::path& b) {
    // The stamp has a fixed width and leads the name, so plain text order is order of time,
    // whatever the ending.
    return a.filename() < b.filename();
}

/// The spool's files of that suffix that are the user's own, oldest first (their names
/// start with the run's time); the other entries of that suffix, and why, into strangers.
/// An entry that is gone meanwhile is neither.
std::vector<fs::path> filesEnding(const fs::path& folder, std::string_view suffix,
                                  std::vector<Spool::Stranger>* strangers = nullptr) {
    std::vector<fs::path> files;
    std::error_code error;
    // With the error code, a folder that is not there yet gives an empty list instead of an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = utf8(entry.path().filename());
        if (!endsWith(name, suffix)) {
            continue;
        }
        std::error_code gone;
        // Asks about the entry itself: a status that followed links would report a link's target
        // and hide the link.
        const fs::file_status status = entry.symlink_status(gone);
        if (gone || status.type() == fs::file_type::not_found) {
            continue;
        }
        std::optional<std::string> why;
        if (fs::is_symlink(status)) {
            why = "it is a symbolic link";
        } else if (!fs::is_regular_file(status)) {
            why = "it is no regular file";
        } else if (const std::optional<fd::NotOwnFile> found = fd::notOwnFile(entry.path())) {
            why = found->why;
        }
        if (!why) {
            files.push_back(entry.path());
        } else if (strangers != nullptr) {
            strangers->push_back({entry.path(), *why});
        }
    }
    std::sort(files.begin(), files.end(), byName);
    if (strangers != nullptr) {
        std::sort(strangers->begin(), strangers->end(),
                  [](const auto& a, const auto& b) { return byName(a.path, b.path); });
    }
    return files;
}

std::string utcStamp(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    // The count is split into whole seconds and the rest: 1700000000724 ms becomes 1700000000 s
    // and 724, written "20231114T221320.724Z".
    const auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

} // namespace

// Touches no disk: the folder is made by the first add or the first note kept.
Spool::Spool(fs::path folder, std::uint64_t bound) : folder_(std::move(folder)), bound_(bound) {}

std::vector<fs::path> Spool::waiting() const {
    return filesEnding(folder_, kWaiting);
}

std::vector<Spool::Stranger> Spool::strangers() const {
    std::vector<Stranger> found;
    filesEnding(folder_, kWaiting, &found);
    return found;
}

std::optional<std::string> Spool::read(const fs::path& request) const {
    // The stream gives no reason of its own, so errno is cleared first, lest an older failure be
    // read as this one's.
    errno = 0;
    std::ifstream in(request, std::ios::binary);
    if (!in) {
        const int code = errno;
        std::error_code error;
        // A request counts as gone only when that is certain; if the existence check itself fails,
        // this goes on to throw.
        if (code == ENOENT || (!fs::exists(request, error) && !error)) {
            return std::nullopt;
        }
        throw fd::Error("Cannot read " + utf8(request) + ": " +
                        (code != 0 ? std::generic_category().message(code) : "cannot open it"));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw fd::Error("Cannot read " + utf8(request));
    }
    return bytes;
}

void Spool::refuseUnlessOwnFolder() const {
    if (const std::optional<fd::NotOwnFile> found = fd::notOwnFile(folder_)) {
        throw fd::Error("The spool " + utf8(folder_) + " is not yours alone: " + found->why + "; " +
                        found->fix);
    }
}

fs::path Spool::newName(std::chrono::system_clock::time_point run, std::string_view mark) const {
    // Shared by all spools of the process, so two requests of the same millisecond still differ;
    // the process number in the stem keeps other processes apart.
    static std::atomic<unsigned> sequence{0};
    const std::string stem =
        utcStamp(run) + "-" + std::to_string(QCoreApplication::applicationPid()) + "-";
    for (;;) {
        char number[16];
        // Six digits at all times: after 999999 comes 000000, so the width, and with it the sort
        // order, holds.
        std::snprintf(number, sizeof number, "%06u", sequence++ % 1'000'000);
        const fs::path path =
            folder_ / (stem + number + (mark.empty() ? "" : ".") + std::string(mark) + kWaiting);
        std::error_code error;
        // A name already taken moves on to the next number, so an existing request is not
        // overwritten.
        if (!fs::exists(path, error)) {
            return path;
        }
    }
}

fs::path Spool::add(const std::string& body, std::chrono::system_clock::time_point run,
                    std::string_view mark) {
    // Checked before the disk is touched. Without dots or separators the mark cannot lead out of
    // the folder, and markOf reads back just what was given.
    if (mark.size() > 16 || !isMark(mark)) {
        throw fd::Error("Not a spool mark: \"" + std::string(mark) +
                        "\" (at most 16 lower-case letters and digits)");
    }
    fd::makeOwnerOnlyFolders(folder_);
    // Has to come after the folder is made and before anything in it is removed, dropped or
    // written.
    refuseUnlessOwnFolder();
    // Each request has a name of its own: what killed writes of any of them left.
    fd::removeWriteLeftovers(folder_);
    keepWithinBound(body.size());
    const fs::path path = newName(run, mark);
    fd::writeWholeFile(path, body, fd::Readers::Owner);
    return path;
}

void Spool::remove(const fs::path& request) {
    std::error_code error;
    // A file that is already gone returns false without an error, and counts as removed.
    if (!fs::remove(request, error) && error) {
        throw fd::Error("Cannot remove " + utf8(request) + ": " + error.message());
    }
}

fs::path Spool::setAside(const fs::path& request) {
    fs::path aside = request;
    // Only the last ending changes: "-000000.otlp.req" becomes "-000000.otlp.refused", so the mark
    // and the place in the order survive.
    aside.replace_extension(kAside);
    std::error_code error;
    fs::rename(request, aside, error);
    if (error) {
        throw fd::Error("Cannot rename " + utf8(request) + ": " + error.message());
    }
    return aside;
}

std::uint64_t Spool::dropped() const {
    std::ifstream in(folder_ / kDroppedFile);
    std::string text;
    std::getline(in, text);
    std::uint64_t count = 0;
    // A missing or empty file, or text that does not start with a number that fits, counts as 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc() ? count : 0;
}

// Frees room for a file not yet written. With a bound of 100, files of 40, 30 and 30 and 20 to
// add, the total is 120; dropping the oldest leaves 80 and the loop stops. A body larger than the
// bound drops every listed file and is still kept.
void Spool::keepWithinBound(std::uint64_t adding) {
    std::vector<fs::path> files = filesEnding(folder_, kWaiting);
    const std::vector<fs::path> aside = filesEnding(folder_, kAside);
    files.insert(files.end(), aside.begin(), aside.end());
    // Both lists are sorted, but joined they are not; sorted again, waiting and set-aside requests
    // go by age alone.
    std::sort(files.begin(), files.end(), byName);
    std::uint64_t total = adding;
    std::vector<std::uint64_t> sizes;
    for (const fs::path& file : files) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(file, error);
        // On an error file_size returns the largest value, which would wrap the total, so 0 is
        // taken; the entry is still added, as sizes and files share their index.
        sizes.push_back(error ? 0 : size);
        total += sizes.back();
    }
    std::uint64_t dropped = this->dropped();
    for (std::size_t i = 0; i < files.size() && total > bound_; ++i) {
        // Counted before it goes: a kill in between counts one too many, never one too few.
        fd::writeWholeFile(folder_ / kDroppedFile, std::to_string(++dropped) + "\n",
                           fd::Readers::Owner);
        std::error_code error;
        fs::remove(files[i], error);
        total -= sizes[i];
    }
}

// Only names the lock file; tryTake is what makes and holds it.
SpoolLock::SpoolLock(const Spool& spool)
    : lock_(std::make_unique<QLockFile>(
          QString::fromStdU16String((spool.folder() / kLockFile).u16string()))) {
    // Only a holder that has ended is stale, however long its push takes.
    lock_->setStaleLockTime(0);
}

SpoolLock::~SpoolLock() = default; // QLockFile removes the lock file it holds

bool SpoolLock::tryTake() {
    const bool taken = fd::tryLockNamingThisProgram(*lock_);
    // LockFailedError means that another holds the lock, an ordinary false; other errors mean that
    // no lock could be made, and waiting for a holder would not help.
    if (!taken && lock_->error() != QLockFile::LockFailedError) {
        throw fd::Error("Cannot make the spool's lock file " + lock_->fileName().toStdString());
    }
    return taken;
}

std::string SpoolLock::holder() const {
    qint64 pid = 0;
    QString host;
    QString program;
    // The holder may have ended since tryTake failed, so its details may be gone.
    if (!lock_->getLockInfo(&pid, &host, &program) || pid == 0) {
        return "another run";
    }
    return (program.isEmpty() ? std::string("another run") : program.toStdString()) + ", process " +
           std::to_string(pid);
}

std::string Spool::markOf(const fs::path& request) {
    const std::string stem = utf8(request.stem());
    // From "20261221T055144.724Z-4711-000000.otlp.req" the stem's last dot gives "otlp". Without a
    // mark that dot is the stamp's, and "724Z-4711-000000" fails isMark for its capital and
    // dashes.
    const std::size_t dot = stem.rfind('.');
    if (dot == std::string::npos) {
        return {};
    }
    const std::string mark = stem.substr(dot + 1);
    return !mark.empty() && isMark(mark) ? mark : std::string();
}

std::vector<fs::path> Spool::refused() const {
    return filesEnding(folder_, kAside);
}

// Undoes setAside: the stamp is unchanged, so the request returns to its old place, ahead of newer
// ones.
fs::path Spool::restore(const fs::path& aside) {
    fs::path request = aside;
    request.replace_extension(kWaiting);
    std::error_code error;
    fs::rename(aside, request, error);
    if (error) {
        throw fd::Error("Cannot rename " + utf8(aside) + ": " + error.message());
    }
    return request;
}

std::string Spool::note(const std::string& name) const {
    std::error_code error;
    // A note that is not there reads as empty, which is also what keeping an empty text leaves
    // behind.
    if (!fs::is_regular_file(folder_ / name, error)) {
        return {};
    }
    std::ifstream in(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spool::keepNote(const std::string& name, const std::string& text) {
    if (text.empty()) {
        std::error_code error;
        if (!fs::remove(folder_ / name, error) && error) {
            throw fd::Error("Cannot remove " + utf8(folder_ / name) + ": " + error.message());
        }
        return;
    }
    // A note may be kept before any request was, so the folder may not exist yet.
    fd::makeOwnerOnlyFolders(folder_);
    fd::writeWholeFile(folder_ / name, text, fd::Readers::Owner);
}

} // namespace fdquery

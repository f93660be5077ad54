#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLockFile;

namespace fdquery {

/// The path as UTF-8, as messages hold it.
std::string utf8(const std::filesystem::path& path);

/// The requests a push could not send, kept for the next run in a folder of the user's
/// alone: one file a request, written whole (fd::writeWholeFile) and named by the time of
/// its run and a sequence ("20261221T055144.724Z-4711-000000.req"), so that the names sort
/// oldest first; removed only once a receiver took it. A request of a format other than
/// remote write 1.0 has its format's mark before the ending ("...-000000.otlp.req"): it is
/// sent again in that format whatever the settings say by then; one without a mark, as all
/// were before there were other formats, is remote write's. A request refused for what it
/// holds is set aside under the same name ending in ".refused" instead, sent again only once
/// restored. A kill
/// at any instant leaves each request whole or not there, and one that was sent but not
/// yet removed is sent again with the same bytes.
///
/// The folder is bounded: past kBound bytes the oldest files are dropped first, and how
/// many were is counted (in the file "dropped"), for the next push to carry.
///
/// The folder must be the user's alone (fd::notOwnFile): one of another user, or that others
/// may write to, is never written to or sent from. An entry named as a request that is no
/// file of the user's alone (a symbolic link, a folder, a file of another user or that
/// others may write to) is no request: never sent, moved or dropped, but named (strangers)
/// for a person to look at.
class Spool {
public:
    /// 7 days of 5-minute runs on 4 ports are 2016 requests of at most 4 KB: 8 MB.
    static constexpr std::uint64_t kBound = 16ull << 20;

    explicit Spool(std::filesystem::path folder, std::uint64_t bound = kBound);

    const std::filesystem::path& folder() const { return folder_; }

    /// An entry of the folder that the spool does not take as a request, and why.
    struct Stranger {
        std::filesystem::path path;
        std::string why; ///< "it is a symbolic link", "it belongs to another user (uid 0)"
    };

    /// The requests waiting, oldest first: the user's own files.
    std::vector<std::filesystem::path> waiting() const;
    /// The entries named as requests that are not the user's own files, oldest first.
    std::vector<Stranger> strangers() const;
    /// A request's bytes; nothing when it is gone (another run sent it, or the bound dropped
    /// it). Throws fd::Error, naming the file and why, when it is there and cannot be read.
    std::optional<std::string> read(const std::filesystem::path& request) const;
    /// Keeps body as a request of a run at that time, its name marked with mark (a format's
    /// PushFormat::spoolMark: empty, or up to 16 lower-case letters and digits); drops the
    /// oldest files first while the folder would be over its bound. The file it wrote.
    /// Throws fd::Error when the folder is not the user's alone, or the folder or the file
    /// cannot be written, or mark is none of those.
    std::filesystem::path add(const std::string& body, std::chrono::system_clock::time_point run,
                              std::string_view mark = {});
    /// The mark of a request's or a set-aside request's name: what lies between its last
    /// two dots when that is lower-case letters and digits alone, else empty (a name of
    /// remote write 1.0, whose stamp's only dot is followed by digits, "Z" and dashes).
    static std::string markOf(const std::filesystem::path& request);
    /// Removes a request the receiver took. Throws fd::Error when it cannot.
    void remove(const std::filesystem::path& request);
    /// Moves a request refused for what it holds aside; the file that holds it now.
    std::filesystem::path setAside(const std::filesystem::path& request);
    /// How many files the bound has dropped since the spool was made.
    std::uint64_t dropped() const;

    /// Throws fd::Error, naming the folder, why and what to do, when it is there and is not
    /// the user's alone.
    void refuseUnlessOwnFolder() const;

    /// The requests set aside, oldest first.
    std::vector<std::filesystem::path> refused() const;
    /// Moves a set-aside request back among the waiting ones; the file that holds it now.
    /// Throws fd::Error when it cannot.
    std::filesystem::path restore(const std::filesystem::path& aside);
    /// The text of one of the push's notes beside the requests (a name that ends in
    /// neither ".req" nor ".refused"); empty when there is none.
    std::string note(const std::string& name) const;
    /// Writes a note whole, for the user alone; an empty text removes it. Throws fd::Error
    /// when it cannot.
    void keepNote(const std::string& name, const std::string& text);

private:
    std::filesystem::path newName(std::chrono::system_clock::time_point run,
                                  std::string_view mark) const;
    void keepWithinBound(std::uint64_t adding);

    std::filesystem::path folder_;
    std::uint64_t bound_;
};

/// One run at a time sends from a spool, so that two never send the same requests or find
/// one gone that the other sent: the lock file "push.lock" in the spool's folder, held for
/// the whole push (Qt's QLockFile). A run that has ended, even by a kill, holds it no more;
/// one that still runs holds it however long it takes.
class SpoolLock {
public:
    explicit SpoolLock(const Spool& spool);
    ~SpoolLock();
    SpoolLock(const SpoolLock&) = delete;
    SpoolLock& operator=(const SpoolLock&) = delete;

    /// Takes the lock, without waiting, unless another run holds it. Throws fd::Error when
    /// the lock file cannot be made at all.
    bool tryTake();
    /// The run that holds it, for a message: "fdlink-query, process 4711", or "another run"
    /// when the lock file does not say.
    std::string holder() const;

private:
    std::unique_ptr<QLockFile> lock_;
};

} // namespace fdquery

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fdquery {

/// The path as UTF-8, as messages hold it.
std::string utf8(const std::filesystem::path& path);

/// The requests a push could not send, kept for the next run in a folder of the user's
/// alone: one file a request, written whole (fd::writeWholeFile) and named by the time of
/// its run and a sequence ("20261221T055144.724Z-4711-000000.req"), so that the names sort
/// oldest first; removed only once a receiver took it. A request refused for what it holds
/// is set aside under the same name ending in ".refused" instead, sent again only once
/// restored. A kill
/// at any instant leaves each request whole or not there, and one that was sent but not
/// yet removed is sent again with the same bytes.
///
/// The folder is bounded: past kBound bytes the oldest files are dropped first, and how
/// many were is counted (in the file "dropped"), for the next push to carry.
class Spool {
public:
    /// 7 days of 5-minute runs on 4 ports are 2016 requests of at most 4 KB: 8 MB.
    static constexpr std::uint64_t kBound = 16ull << 20;

    explicit Spool(std::filesystem::path folder, std::uint64_t bound = kBound);

    const std::filesystem::path& folder() const { return folder_; }

    /// The requests waiting, oldest first.
    std::vector<std::filesystem::path> waiting() const;
    /// A request's bytes. Throws fd::Error when it cannot be read.
    std::string read(const std::filesystem::path& request) const;
    /// Keeps body as a request of a run at that time; drops the oldest files first while
    /// the folder would be over its bound. The file it wrote. Throws fd::Error when the
    /// folder or the file cannot be written.
    std::filesystem::path add(const std::string& body, std::chrono::system_clock::time_point run);
    /// Removes a request the receiver took. Throws fd::Error when it cannot.
    void remove(const std::filesystem::path& request);
    /// Moves a request refused for what it holds aside; the file that holds it now.
    std::filesystem::path setAside(const std::filesystem::path& request);
    /// How many files the bound has dropped since the spool was made.
    std::uint64_t dropped() const;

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
    std::filesystem::path newName(std::chrono::system_clock::time_point run) const;
    void keepWithinBound(std::uint64_t adding);

    std::filesystem::path folder_;
    std::uint64_t bound_;
};

} // namespace fdquery

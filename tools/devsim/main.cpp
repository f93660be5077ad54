// devsim: the fiscal device simulated on a pseudo-terminal.
#include "cli/command_line.h"
#include "cli/parser.h"
#include "devsim/device.h"
#include "devsim/options.h"
#include "devsim/replay.h"
#include "devsim/request_parser.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

using namespace devsim;
using SteadyClock = std::chrono::steady_clock;

// Written by the signal handler and read by run()'s loop condition; volatile sig_atomic_t is the
// type a handler may set without racing the code it interrupts.
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void onStopSignal(int) {
    stopRequested = 1;
}

// Reads errno, so call it straight after the failing call, before anything else can change errno.
// It returns the exception, and the call site throws it.
std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

/// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // The source is left at -1, so exactly one of the two objects closes the descriptor.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this check a self-move would close the descriptor and then keep nothing.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    // Leaves -1 behind, so a second reset() or the destructor cannot close a number the system has
    // since given to another file.
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

/// The master end the simulator talks through, and its own hold on the slave: while that
/// stays open the master reads no EIO when the client closes its end.
struct Pty {
    Fd master;
    Fd slave;
    // The slave's path, which clients open directly or through the link.
    std::string path;
};

// The order is fixed: the slave can be opened only once grantpt and unlockpt have succeeded on the
// master. On a throw, the Fd members close whatever was already open.
Pty openPty() {
    Pty p;
    p.master = Fd(::posix_openpt(O_RDWR | O_NOCTTY));
    if (p.master.get() < 0) {
        throw systemError("posix_openpt");
    }
    if (::grantpt(p.master.get()) != 0 || ::unlockpt(p.master.get()) != 0) {
        throw systemError("grantpt/unlockpt");
    }
    // ptsname returns a pointer into storage that its next call may overwrite, hence the copy into
    // p.path.
    const char* name = ::ptsname(p.master.get());
    if (name == nullptr) {
        throw systemError("ptsname");
    }
    p.path = name;
    // O_NOCTTY keeps the terminal from becoming the simulator's controlling terminal, which would
    // expose it to signals from that terminal.
    p.slave = Fd(::open(name, O_RDWR | O_NOCTTY));
    termios t{};
    if (p.slave.get() < 0 || ::tcgetattr(p.slave.get(), &t) != 0) {
        throw systemError(p.path);
    }
    // Raw: no echo, no CR/LF translation, no line editing; bytes pass as they are.
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    // The terminal settings belong to the pty, so making them through this slave also covers the
    // client's later open. The master is non-blocking because receive() reads until EAGAIN and
    // write() does its own waiting.
    if (::tcsetattr(p.slave.get(), TCSANOW, &t) != 0 ||
        ::fcntl(p.master.get(), F_SETFL, O_NONBLOCK) != 0) {
        throw systemError(p.path);
    }
    return p;
}

/// Points link at target, replacing an earlier symlink (never another kind of file).
void pointLink(const std::string& link, const std::string& target) {
    // lstat looks at the link itself, so a link whose target is gone still counts as a symlink. A
    // path that does not exist passes the check too.
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        throw std::runtime_error(link + ": exists and is not a symlink");
    }
    // Made aside and renamed over the old one, so that a client never finds it missing.
    const std::string fresh = link + ".devsim-" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0 ||
        ::rename(fresh.c_str(), link.c_str()) != 0) {
        throw systemError("symlink " + link);
    }
}

// Does nothing for an empty path, which is the case without --link, and leaves anything but a
// symlink alone. It reports no failure, which suits its use in Runner's destructor.
void removeLink(const std::string& link) {
    struct stat st {};
    if (!link.empty() && ::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        ::unlink(link.c_str());
    }
}

// Goes to stderr, so that stdout carries just the paths printed by attach() and a script can read
// them line by line.
void note(const std::string& text) {
    std::cerr << "devsim: " << text << '\n';
}

/// The request log: a new file, or an existing one emptied, readable and writable by its
/// owner alone (the requests may hold what the device is told in confidence), never
/// through a symbolic link.
class RequestLog {
public:
    explicit RequestLog(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        // The mode given to open applies only when the file is created; fchmod narrows an existing
        // file as well.
        if (fd_.get() < 0 || ::fchmod(fd_.get(), 0600) != 0) {
            throw systemError(path);
        }
    }

    // A write may take only part of the line, so rest shrinks by what was accepted until nothing
    // is left. An interrupted call is repeated; another failure throws and ends the run.
    void write(const std::string& line) {
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd_.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throw systemError("write to the request log");
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    Fd fd_;
};

/// A hangup closes the pty this long after the half reply went out.
constexpr milliseconds kHangupLag{50};

// A single-threaded event loop. Bytes read from the master go through parser_ into requests,
// device_ or replay_ turns each into a reply, and the reply waits in outgoing_ until sendDue()
// finds its time has come. Nothing sleeps for a reply's delay: the delays become deadlines for
// ppoll, and times are milliseconds since start_.
class Runner {
public:
    // Keeps a reference to options, which must outlive the Runner, while device_ works on its own
    // copy. The log and the trace are opened here, before run() creates a pty, so a bad file fails
    // before a path is printed.
    explicit Runner(const Options& options) : options_(options), device_(options) {
        if (!options_.log.empty()) {
            log_.emplace(options_.log);
        }
        if (!options_.replay.empty()) {
            std::ifstream trace(options_.replay, std::ios::binary);
            if (!trace) {
                throw systemError(options_.replay);
            }
            try {
                replay_.emplace(trace, options_.replayPort);
            } catch (const UsageError& e) {
                throw std::runtime_error(options_.replay + ": " + e.what());
            }
        }
    }

    // Also runs when run() throws, because main() catches the exception outside the Runner's
    // scope.
    ~Runner() { removeLink(options_.link); }

    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Each round goes in a fixed order: read input, flush a stale partial request, send what is
    // due, reopen the pty if its time has come. waitMask must leave the stop signals unblocked, or
    // ppoll would not wake for them.
    void run(const sigset_t& waitMask) {
        attach();
        while (!stopRequested) {
            // After a hangup there is no pty; poll skips a negative descriptor, so the call then
            // waits for the deadline or a signal alone.
            pollfd pfd{pty_ ? pty_->master.get() : -1, POLLIN, 0};
            timespec timeout{};
            const auto deadline = nextDeadline();
            if (deadline) {
                // A deadline already past would give a negative timeout, which ppoll rejects, so
                // it becomes 0. Otherwise the time is split: 1500 ms left gives 1 s and
                // 500,000,000 ns.
                const auto left = std::max(milliseconds(0), *deadline - now());
                timeout.tv_sec = static_cast<time_t>(left.count() / 1000);
                timeout.tv_nsec = static_cast<long>(left.count() % 1000) * 1'000'000;
            }
            const int r = ::ppoll(&pfd, 1, deadline ? &timeout : nullptr, &waitMask);
            // An interrupted wait is no error: the round goes on with whatever is due, then the
            // loop condition sees the stop flag.
            if (r < 0 && errno != EINTR) {
                throw systemError("ppoll");
            }
            if (r > 0 && (pfd.revents & POLLIN)) {
                receive();
            }
            // Comes after receive(), which renews lastInput_, so a partial request that has just
            // grown gets the full kStaleInput again.
            if (parser_.pending() && now() - lastInput_ >= kStaleInput) {
                handle(parser_.flush());
            }
            sendDue();
            if (backAt_ && now() >= *backAt_) {
                // Cleared before reopening; a time left in the past would keep the ppoll timeout
                // at 0 and open a new pty every round.
                backAt_.reset();
                attach();
            }
        }
    }

private:
    // One timed event: bytes to send, or with hangup set the closing of the pty. Keeping both in
    // one queue makes the hangup wait its turn behind earlier bytes.
    struct Outgoing {
        milliseconds at;
        Bytes bytes;
        bool hangup;
    };

    milliseconds now() const {
        return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start_);
    }

    // The earliest of three times: reopening the pty, the front of outgoing_, and the moment a
    // partial request goes stale. With a reply due at 205 and input going stale at 180 it gives
    // 180. Empty means nothing is scheduled, and run() waits without a timeout.
    std::optional<milliseconds> nextDeadline() const {
        std::optional<milliseconds> d = backAt_;
        const auto earliest = [&](milliseconds t) { d = d ? std::min(*d, t) : t; };
        if (!outgoing_.empty()) {
            earliest(outgoing_.front().at);
        }
        if (parser_.pending()) {
            earliest(lastInput_ + kStaleInput);
        }
        return d;
    }

    /// Opens a fresh pty and tells where it is.
    void attach() {
        // The link is pointed at the new pty before the path is printed, so whoever reads the line
        // can open it at once.
        pty_ = openPty();
        if (!options_.link.empty()) {
            pointLink(options_.link, pty_->path);
        }
        // endl flushes, so a program reading this through a pipe gets the line immediately rather
        // than when a buffer fills.
        std::cout << (options_.link.empty() ? pty_->path : options_.link) << std::endl;
        if (!options_.link.empty()) {
            note(options_.link + " -> " + pty_->path);
        }
    }

    /// The device vanishes: the pty closes under the client.
    void hangUp() {
        note("hanging up " + pty_->path);
        removeLink(options_.link); // first, so that nobody finds it pointing at a dead pty
        // Closes the simulator's slave along with the master. Queued replies and half-read input
        // go too, as they belong to the connection that ended. Without --back-after no new pty
        // follows, and run() idles until a stop signal.
        pty_.reset();
        outgoing_.clear();
        parser_ = RequestParser{};
        if (options_.backAfter) {
            backAt_ = now() + *options_.backAfter;
        }
    }

    // Needs an open pty. Reads until the master has no more; handle() only queues replies and
    // never closes the pty, so pty_ stays valid throughout the loop.
    void receive() {
        std::array<std::uint8_t, 512> chunk{};
        for (;;) {
            const ssize_t n = ::read(pty_->master.get(), chunk.data(), chunk.size());
            if (n > 0) {
                lastInput_ = now();
                handle(parser_.feed(std::span(chunk).first(static_cast<std::size_t>(n))));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // EAGAIN is the normal end of the loop: everything that had arrived has been read.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                throw systemError("read " + pty_->path);
            }
            return;
        }
    }

    void handle(const std::vector<Scanned>& items) {
        for (const Scanned& item : items) {
            if (const auto* dropped = std::get_if<Dropped>(&item)) {
                note("dropped " + shownHex(*dropped));
                continue;
            }
            const Request& request = std::get<Request>(item);
            // One reading of the clock serves the log line, the device's reboot check and the
            // reply's schedule, so the three agree.
            const milliseconds t = now();
            if (log_) {
                // Logged before the answer is sought, so requests that get no reply appear as
                // well.
                log_->write(std::to_string(t.count()) + ' ' + shownHex(request) + '\n');
            }
            // With a trace loaded the device model is not consulted at all, so neither its faults
            // nor its reboot silence apply.
            auto reply = replay_ ? replay_->answer(request) : device_.answer(request, t);
            if (!reply && replay_) {
                note("no recorded reply: " + Replay::label(request));
                continue;
            }
            if (!reply) {
                note((device_.rebooting(t) ? "rebooting, not answered: " : "unknown command: ") +
                     shownHex(request));
                continue;
            }
            const milliseconds at = t + reply->delay;
            // When the last byte goes out.
            const std::size_t together = std::max<std::size_t>(reply->atOnce, 1);
            // Ten bytes with a gap of 20 ms and atOnce 0 end at + 180: one byte at once, nine
            // gaps. With atOnce 5 they end at + 100. The size comparison keeps the unsigned
            // subtraction from wrapping when the reply is shorter than together.
            const milliseconds sentAt = at + static_cast<long>(reply->bytes.size() > together
                                                                   ? reply->bytes.size() - together
                                                                   : 0) *
                                                 reply->gap;
            if (reply->gap > milliseconds::zero()) {
                // Dribbled: the first bytes together, then each on its own, gap after the one
                // before.
                const auto& bytes = reply->bytes;
                // A reply shorter than the opening group goes out whole, and an empty one queues
                // no bytes.
                const std::size_t first = std::min(together, bytes.size());
                if (first > 0) {
                    schedule({at, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(first)),
                              false});
                }
                for (std::size_t i = first; i < bytes.size(); ++i) {
                    schedule(
                        {at + static_cast<long>(i + 1 - first) * reply->gap, {bytes[i]}, false});
                }
            } else {
                schedule({at, std::move(reply->bytes), false});
            }
            if (reply->hangup) {
                // Closing at once would discard what the client has not read yet.
                schedule({sentAt + kHangupLag, {}, true});
            }
        }
    }

    // Keeps outgoing_ sorted by time. upper_bound puts an entry behind those of the same time, so
    // equal times go out in the order queued. A reply with a short delay can overtake an earlier
    // one that is still waiting.
    void schedule(Outgoing out) {
        const auto pos =
            std::upper_bound(outgoing_.begin(), outgoing_.end(), out.at,
                             [](milliseconds at, const Outgoing& o) { return at < o.at; });
        outgoing_.insert(pos, std::move(out));
    }

    void sendDue() {
        // pty_ is tested on every pass because hangUp() inside the loop closes it.
        while (pty_ && !outgoing_.empty() && outgoing_.front().at <= now()) {
            // Taken out of the queue before use, since hangUp() clears outgoing_ while this entry
            // is still being handled.
            const Outgoing out = std::move(outgoing_.front());
            outgoing_.erase(outgoing_.begin());
            write(out.bytes); // nothing for a silent reply
            if (out.hangup) {
                hangUp();
            }
        }
    }

    // Sends everything or gives up. bytes always holds the unsent rest, so the note about a
    // dropped reply shows only what did not get through.
    void write(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(pty_->master.get(), bytes.data(), bytes.size());
            if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Nobody reads the slave and its queue is full: wait a little, then give up.
                pollfd pfd{pty_->master.get(), POLLOUT, 0};
                // Blocks the whole loop for up to 100 ms; once there is room again, the write is
                // retried.
                if (::poll(&pfd, 1, 100) <= 0) {
                    note("reply dropped, the slave does not read: " + hex(bytes));
                    return;
                }
            } else {
                throw systemError("write " + pty_->path);
            }
        }
    }

    const Options& options_;
    Device device_;
    std::optional<Replay> replay_; // with --replay: answers from the trace instead
    RequestParser parser_;
    std::optional<RequestLog> log_;
    // Empty before the first attach() and from a hangup until the pty is reopened.
    std::optional<Pty> pty_;
    std::vector<Outgoing> outgoing_; // ordered by time
    // Set only between a hangup and the reopening, and only with --back-after.
    std::optional<milliseconds> backAt_;
    // Means something only while parser_ holds a partial request.
    milliseconds lastInput_{0};
    const SteadyClock::time_point start_ = SteadyClock::now();
};

/// Answers requests until a stop signal; what fails is thrown.
int run(const Options& options) {
    // The stop signals stay blocked except inside ppoll, so that none slips in between
    // the check of the flag and the wait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    struct sigaction onStop {};
    onStop.sa_handler = onStopSignal;
    sigemptyset(&onStop.sa_mask);
    sigaction(SIGTERM, &onStop, nullptr);
    sigaction(SIGINT, &onStop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Runner runner(options);
    runner.run(waitMask);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string name = fd::cli::programName(argc > 0 ? argv[0] : nullptr, "devsim");
    return fd::cli::runMain(name, 1, [&] {
        const Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), name);
        if (options.help) {
            std::cout << fd::cli::named(usage(), name);
            return 0;
        }
        if (options.version) {
            std::cout << fd::cli::versionText(name);
            return 0;
        }
        return run(options);
    });
}

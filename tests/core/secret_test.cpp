// Where the service access code is left in memory: every block the program frees is
// searched for it before it goes (support/freed_memory.h), so a copy that was freed without
// being wiped is found.
#include "core/device_settings.h"
#include "core/restart.h"
#include "core/secret.h"
#include "core/serial_link.h"
#include "core/trace.h"
#include "support/fake_link.h"
#include "support/freed_memory.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::chrono_literals;

// Longer than any string keeps in place, so that every copy is on the heap.
constexpr std::u16string_view kCode = u"Zq7-access-code-4417";

// Guards the other tests here: their count of 0 means something only if the search can find a
// copy. Two plain copies, one of 16-bit characters and one of bytes, are each freed at the end of
// their own block, so the count must be 2. Only the 16-bit text is passed to watch, yet the byte
// copy has to be found too.
TEST(FreedMemory, APlainCopyOfTheCodeIsFound) {
    fdtest::freed::watch(kCode);
    { const std::u16string plain(kCode); }
    { const std::string bytes = "Zq7-access-code-4417"; }
    EXPECT_EQ(fdtest::freed::holding(), 2) << "the search would miss what it is for";
}

static_assert(!std::is_copy_constructible_v<fd::SecretText>);
static_assert(!std::is_copy_assignable_v<fd::SecretText>);
static_assert(std::is_nothrow_move_constructible_v<fd::SecretText>);
// Making a secret from plain text has to be written out at the call, so passing a view where a
// SecretText is expected does not quietly create one more copy.
static_assert(!std::is_convertible_v<std::u16string_view, fd::SecretText>, "no implicit making");

TEST(SecretText, ItsBufferIsWipedWhenDestroyedMovedFromOrAssignedOver) {
    fdtest::freed::watch(kCode);
    { const fd::SecretText destroyed(kCode); }
    {
        fd::SecretText from(kCode);
        const fd::SecretText to(std::move(from));
        EXPECT_TRUE(from.empty()); // NOLINT(bugprone-use-after-move): moved from on purpose
        EXPECT_EQ(to.view(), kCode);
    }
    {
        fd::SecretText assigned(kCode);
        // The new text is shorter than the old (12 characters against 20), so a buffer that was
        // reused without wiping would still hold the end of the code.
        assigned = fd::SecretText(u"another code");
        EXPECT_EQ(assigned.view(), u"another code");
        fd::SecretText moved(kCode);
        assigned = std::move(moved);
        EXPECT_EQ(assigned.view(), kCode);
    }
    {
        const fd::SecretText original(kCode);
        const fd::SecretText copy = original.copy();
        EXPECT_EQ(copy.view(), kCode);
    }
    // Read after the blocks above have closed, since a copy counts only once its memory has been
    // freed.
    EXPECT_EQ(fdtest::freed::holding(), 0);
    EXPECT_TRUE(fd::SecretText().view().empty());
}

static_assert(!std::is_copy_constructible_v<fd::Secret>);
static_assert(!std::is_copy_assignable_v<fd::Secret>);
static_assert(std::is_nothrow_move_constructible_v<fd::Secret>);
static_assert(!std::is_convertible_v<std::string_view, fd::Secret>, "no implicit making");

TEST(Secret, OwnsItsBytesAndMovesThemLeavingNothing) {
    std::string typed = "пароля 1";
    fd::Secret taken = fd::Secret::take(typed);
    EXPECT_TRUE(typed.empty());
    EXPECT_EQ(taken.view(), "пароля 1");

    fd::Secret moved(std::move(taken));
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(taken.view(), "");
    // An empty view may carry a null pointer, so the empty comparison above would not catch one.
    EXPECT_NE(taken.view().data(), nullptr) << "C libraries are handed the pointer";
    EXPECT_EQ(moved.view(), "пароля 1");

    fd::Secret assigned("old");
    assigned = std::move(moved);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(assigned.view(), "пароля 1");

    const fd::Secret copy = assigned.copy();
    EXPECT_EQ(copy.view(), assigned.view());
    EXPECT_NE(copy.view().data(), assigned.view().data()) << "a buffer of its own";
}

// The cases differ in the last byte or only in length, in both directions, so neither a comparison
// that stops at the shorter text nor one of lengths alone would pass.
TEST(Secret, ComparesByEveryByte) {
    const fd::Secret secret("abc");
    const struct {
        std::string_view other;
        bool equal;
    } cases[] = {{"abc", true}, {"abd", false}, {"ab", false}, {"abcd", false}, {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(secret == c.other, c.equal) << c.other;
        EXPECT_EQ(secret == fd::Secret(c.other), c.equal) << c.other;
    }
    EXPECT_TRUE(fd::Secret() == fd::Secret(""));
    EXPECT_TRUE(fd::SecretText(u"кодa") == u"кодa");
    EXPECT_FALSE(fd::SecretText(u"кодa") == u"кодb") << "every byte of each character";
}

/// A device that never answers and takes every byte: nothing of the request is kept.
class SilentTransport final : public fd::Transport {
public:
    explicit SilentTransport(fdtest::VirtualClock& clock) : clock_(clock) {}
    void open(const std::string&) override {}
    void close() noexcept override {}
    void clear(bool, bool) override {}
    // Reports the whole request as written, so the sender has no remainder to send again.
    std::size_t write(std::span<const std::uint8_t> bytes) override { return bytes.size(); }
    std::size_t read(std::span<std::uint8_t>) override { return 0; }
    // Moves the virtual clock on by the full timeout before reporting that nothing came. Without
    // that step, a deadline measured on this clock would never be reached.
    bool wait(fd::milliseconds timeout) override {
        clock_.advanceTo(clock_.now() + timeout);
        return false;
    }
    void abort() override {}

private:
    fdtest::VirtualClock& clock_;
};

TEST(AccessCode, NoFreedBlockHoldsItAfterTheRestartSequenceAndItsTrace) {
    fdtest::freed::watch(kCode);
    {
        fdtest::VirtualClock clock;
        fd::SerialLink link(std::make_unique<SilentTransport>(clock));
        fd::DeviceSettings settings{u"http://monitor.example/", fd::SecretText(kCode)};
        std::string text;
        // The writer is given the code so that it can mask it. As text grows it frees its earlier
        // buffers, and those are searched too.
        fd::TraceWriter trace([&](std::string_view t) { text += t; }, [&] { return clock.now(); },
                              "test", settings.ServiceAccessCode);
        link.SetTrace(&trace);
        fd::ExchangeState state;
        fd::runRestart({link, clock, state}, settings.ServiceAccessCode, "ttyS0", {});
        // Shows that the code did reach the exchange and was masked, as 20 asterisks for its 20
        // characters. Otherwise a sequence that stopped early would also leave a count of 0.
        EXPECT_NE(text.find("Send0D " + std::string(kCode.size(), '*') + "\n"), std::string::npos)
            << text;
        // The trace is declared after the link and so is destroyed first; detaching it keeps the
        // link from holding a dangling pointer.
        link.SetTrace(nullptr);
    }
    EXPECT_EQ(fdtest::freed::holding(), 0);
}

} // namespace

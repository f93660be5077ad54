// Where the secrets that the tools read with --stdin, and the credential store's, are
// left in memory: every block the program frees, through operator delete or free, is
// searched for them before it goes (support/freed_memory.h), and so is stdio's buffer of
// standard input, which is never freed.
#include "cli/secret_input.h"
#include "core/secret.h"
#include "store/credentials.h"
#include "support/freed_memory.h"
#include "support/keyring_fixture.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

/// A secret of length characters that no other text holds: its first 60 characters (what
/// the search looks for) differ from those of every other length.
std::string secretOf(std::size_t length) {
    std::string secret = "Zq7-" + std::to_string(length) + "-";
    secret.reserve(length);
    for (std::size_t i = 0; secret.size() < length; ++i) {
        secret.push_back(static_cast<char>('a' + (i * 7 + length) % 26));
    }
    return secret;
}

std::u16string widened(std::string_view text) {
    return {text.begin(), text.end()};
}

/// Standard input replaced by a pipe that holds input and is closed after it, for the
/// test's lifetime; the test's copies of the input are wiped before the search starts.
class PipedStdin : public testing::Test {
protected:
    void TearDown() override {
        if (saved_ >= 0) {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        std::clearerr(stdin);
    }

    /// Fills the pipe with input (at most the pipe's 64 KiB), wipes input, then watches
    /// for watched.
    void pipe(std::string& input, std::u16string& watched) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 16), static_cast<int>(input.size()));
        ASSERT_EQ(::write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(ends[1]);
        saved_ = ::dup(STDIN_FILENO);
        ASSERT_GE(saved_, 0);
        ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
        ::close(ends[0]);
        fd::wipeString(input);
        fdtest::freed::watch(watched);
        fd::wipeString(watched);
    }

    /// Whether stdio's buffer of standard input holds text (glibc's FILE).
    static bool stdioBufferHolds(std::string_view text) {
        const char* begin = stdin->_IO_buf_base;
        const char* end = stdin->_IO_buf_end;
        return begin != nullptr && std::search(begin, end, text.begin(), text.end()) != end;
    }

private:
    int saved_ = -1;
};

TEST_F(PipedStdin, EachSecretIsItsOwnLineAndWhatFollowsStaysUnread) {
    // A second secret on the next line is there for the next question, and nothing past the
    // line asked for is taken from the descriptor: not into stdio's buffer, not anywhere.
    // (The secrets are named, not written out, in the assertions: a failure's message
    // would be a freed copy.)
    constexpr std::string_view kFirst = "first-secret-pw";
    constexpr std::string_view kSecond = "second-secret-pw";
    std::string input =
        std::string(kFirst) + "\r\n" + std::string(kSecond) + "\nleft for the next reader\n";
    std::u16string watched = widened(kFirst);
    pipe(input, watched);
    fd::cli::SecretInput in(true);
    {
        const fd::Secret first = in.ask("DatabasePassword");
        EXPECT_TRUE(first == kFirst) << "CR LF ends a line too";
        const fd::Secret second = in.ask("ServiceAccessCode");
        EXPECT_TRUE(second == kSecond);
    }
    char rest[64] = {};
    const ssize_t got = ::read(STDIN_FILENO, rest, sizeof rest);
    EXPECT_EQ(std::string_view(rest, static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
              "left for the next reader\n");
    EXPECT_FALSE(stdioBufferHolds(kFirst));
    EXPECT_FALSE(stdioBufferHolds(kSecond));
    EXPECT_EQ(fdtest::freed::holding(), 0);
    try {
        in.ask("the third");
        ADD_FAILURE() << "the input had ended";
    } catch (const fd::cli::Refused& refused) {
        EXPECT_STREQ(refused.what(), "standard input ended before the third");
    }
}

TEST_F(PipedStdin, ALongLineLeavesNoCopyBehind) {
    // Lines past the first buffer a read reserves (1024) and past a terminal's line (4096);
    // one to keep that is longer than a secret may be, and one longer than any line read.
    struct Case {
        std::size_t length;
        fd::cli::SecretInput::Entry entry;
        const char* refusal; // nullptr: read whole
    };
    const Case cases[] = {
        {1500, fd::cli::SecretInput::Entry::Once, nullptr},
        {5000, fd::cli::SecretInput::Entry::Once, nullptr},
        {5000, fd::cli::SecretInput::Entry::Twice,
         "login password is longer than 2560 bytes (of UTF-8), the most a secret can have: "
         "enter a shorter one"},
        {20000, fd::cli::SecretInput::Entry::Once,
         "a line of standard input is longer than 16384 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string expected = secretOf(c.length);
        std::string input = expected + "\n";
        std::u16string watched = widened(expected);
        pipe(input, watched);
        try {
            const fd::Secret secret = fd::cli::SecretInput(true, c.entry).ask("login password");
            EXPECT_EQ(c.refusal, nullptr) << "taken";
            EXPECT_TRUE(secret == expected);
        } catch (const fd::cli::Refused& refused) {
            EXPECT_STREQ(refused.what(), c.refusal ? c.refusal : "(taken whole)");
        }
        EXPECT_FALSE(stdioBufferHolds(std::string_view(expected).substr(0, 60)));
        EXPECT_EQ(fdtest::freed::holding(), 0);
        fd::wipeString(expected);
        TearDown();
    }
}

using StoredSecret = fdtest::KeyringTest;

TEST_F(StoredSecret, WritingItLeavesNoCopyOfOursInFreedMemory) {
    // QtKeychain's job of a write turns the text into UTF-8 bytes of its own, which it never
    // hands back and frees as they are: at most that one copy per write. None of ours.
    constexpr char kSecret[] = "Zq7-stored-secret-0291-пароля";
    fdtest::freed::watch(u"Zq7-stored-secret-0291");
    store->write(fd::kDatabasePassword, kSecret);
    store->write(fd::kServiceAccessCode, kSecret);
    EXPECT_LE(fdtest::freed::holding(), 2);
    EXPECT_TRUE(store->read(fd::kServiceAccessCode) == std::string_view(kSecret)) << "stored";
}

TEST_F(StoredSecret, ReadingItLeavesNoCopyInFreedMemory) {
    // Longer than any string keeps in place, so that every copy is on the heap.
    constexpr char kSecret[] = "Zq7-stored-secret-0292-пароля";
    store->write(fd::kDatabasePassword, kSecret);
    fdtest::freed::watch(u"Zq7-stored-secret-0292");
    {
        const std::optional<fd::Secret> read = store->read(fd::kDatabasePassword);
        EXPECT_TRUE(read && *read == std::string_view(kSecret));
    }
    EXPECT_EQ(fdtest::freed::holding(), 0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

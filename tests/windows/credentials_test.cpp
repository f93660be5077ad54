// The Credential Manager under Wine: the longest secret it takes, and one byte more.
#include "core/error.h"
#include "store/credentials.h"

#include <gtest/gtest.h>
#include <string>

namespace {

/// The stored secret's bytes; "(none)" when there is no entry.
std::string stored(const fd::CredentialStore& store) {
    const auto secret = store.read(fd::kServiceAccessCode);
    return secret ? std::string(secret->view()) : "(none)";
}

TEST(CredentialManager, ASecretLongerThanItTakesIsRefusedSayingSo) {
    // Entries of a settings file of this test's own.
    fd::CredentialStore store(QStringLiteral("C:/fdlink-tests/credentials-limit/app.ini"));
    const std::string longest(2560, 'k');
    store.write(fd::kServiceAccessCode, longest);
    EXPECT_TRUE(stored(store) == longest) << "the longest secret stored";
    try {
        store.write(fd::kServiceAccessCode, longest + "k");
        ADD_FAILURE() << "a secret of 2561 bytes was taken";
    } catch (const fd::Error& e) {
        EXPECT_STREQ(e.what(), "The secret ServiceAccessCode is too long for the Windows "
                               "Credential Manager: 2561 bytes, at most 2560");
    }
    EXPECT_EQ(stored(store).size(), longest.size()) << "the stored secret stays";
    store.remove(fd::kServiceAccessCode);
}

} // namespace

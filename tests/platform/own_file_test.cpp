// Whether a file is the user's alone to change: what another user owns, or may write to, is
// told apart from the user's own files, on POSIX by owner and mode, on Windows by owner and
// access list.
#include "platform/own_file.h"
#include "platform/whole_file.h"
#include "support/odd_paths.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

#ifdef _WIN32
#include "platform/owner_only_win.h"

#include <aclapi.h>
#else
#include "support/file_mode.h"

#include <unistd.h>
#endif

namespace {

// Goes through UTF-16, which std::filesystem::path converts to the system's own encoding, so a
// name does not depend on the Windows code page.
std::filesystem::path native(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// One way a file can be. make sets it up at path, may use dir for anything else it needs, and
// returns false when this system or user cannot do so. why is a part of the expected reason.
struct Kind {
    const char* name;
    bool (*make)(const QString& path, const QString& dir);
    const char* why; // nullptr: the user's own
    friend void PrintTo(const Kind& c, std::ostream* os) { *os << c.name; }
};

class OwnFile : public testing::TestWithParam<Kind> {};

TEST_P(OwnFile, IsToldApartFromWhatOthersMayChange) {
    QTemporaryDir dir;
    const QString path = dir.filePath("app.ini");
    // A scene that cannot be set up is skipped rather than failed, for example one that needs
    // root, or an access list the file system does not keep.
    if (!GetParam().make(path, dir.path())) {
        GTEST_SKIP() << "cannot be made here";
    }
    const std::optional<fd::NotOwnFile> found = fd::notOwnFile(native(path));
    if (GetParam().why == nullptr) {
        // The message is evaluated only when the expectation fails, that is, when found holds a
        // value, so reading found->why here is sound.
        EXPECT_FALSE(found) << found->why;
        return;
    }
    ASSERT_TRUE(found);
    // Matches a part of the reason, so a case can leave out wording that it does not want to pin
    // down.
    EXPECT_NE(found->why.find(GetParam().why), std::string::npos) << found->why;
    EXPECT_FALSE(found->fix.empty());
}

// Has the signature of Kind::make, so it serves as a case by itself; withAccess and withMode also
// start from the file it writes and then change its rights.
bool ownFile(const QString& path, const QString&) {
    fd::writeWholeFile(native(path), "DatabasePath=x\n", fd::Readers::Owner);
    return true;
}

// Creates nothing and still reports success, so the case runs: a missing file is expected to give
// no finding.
bool nothingThere(const QString&, const QString&) {
    return true;
}

#ifdef _WIN32
/// The file's access list as SDDL text, without its "protected" flag.
std::wstring accessOf(const QString& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL acl = nullptr;
    std::wstring wide = path.toStdWString();
    // acl points into descriptor, so only the descriptor is freed. On failure the empty result
    // matches no wanted list, and withAccess returns false.
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    wchar_t* text = nullptr;
    std::wstring sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    // "D:P(A;;FA;;;SY)" becomes "D:(A;;FA;;;SY)". withAccess cuts the same three characters from
    // its own text, so both sides compare without the flag.
    return sddl.starts_with(L"D:P") ? L"D:" + sddl.substr(3) : sddl;
}

/// A file with the access list an SDDL text gives, "USER" standing for the current user;
/// false when the system does not keep it as given (Wine keeps only what a POSIX mode can
/// tell: the owner, SYSTEM and everyone).
bool withAccess(const QString& path, std::wstring sddl) {
    if (!ownFile(path, {})) {
        return false;
    }
    const fd::OwnerOnly self;
    wchar_t* user = nullptr;
    if (!ConvertSidToStringSidW(self.user(), &user)) {
        return false;
    }
    // Replaces each "USER" by the user's SID string. A SID string does not contain that word, so
    // the loop ends.
    for (std::size_t at; (at = sddl.find(L"USER")) != std::wstring::npos;) {
        sddl.replace(at, 4, user);
    }
    LocalFree(user);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
    std::wstring wide = path.toStdWString();
    // The protected flag keeps the folder's inheritable entries out, which would otherwise join
    // the list under test. Owner and group are passed as null and stay as they are.
    const DWORD set =
        SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
    // acl lies inside descriptor, so this may only be freed once the list has been set.
    LocalFree(descriptor);
    // The list is read back and compared as text, so each case must begin with "D:P" and spell its
    // entries in the order and form in which the system writes them.
    return set == ERROR_SUCCESS && accessOf(path) == L"D:" + sddl.substr(3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnFile,
    testing::Values(Kind{"WrittenForTheUserAlone", ownFile, nullptr},
                    Kind{"NothingThere", nothingThere, nullptr},
                    Kind{"ReadableByAll",
                         [](const QString& p, const QString&) {
                             // 0x1200a9 lacks the FILE_WRITE_DATA bit (0x2): Everyone (WD) may
                             // read but not write, and reading alone is no finding.
                             return withAccess(p,
                                               L"D:P(A;;FA;;;SY)(A;;FA;;;USER)(A;;0x1200a9;;;WD)");
                         },
                         nullptr},
                    Kind{"EveryoneMayWrite",
                         [](const QString& p, const QString&) {
                             return withAccess(p,
                                               L"D:P(A;;FA;;;SY)(A;;FA;;;USER)(A;;0x1301ff;;;WD)");
                         },
                         "its access list lets Everyone write to it"},
                    Kind{"TheAdministratorsToo",
                         [](const QString& p, const QString&) {
                             // BA, the Administrators group, has full access here, and the file
                             // still counts as the user's own.
                             return withAccess(p, L"D:P(A;;FA;;;USER)(A;;FA;;;SY)(A;;FA;;;BA)");
                         },
                         nullptr},
                    Kind{"TheUsersMayModify",
                         [](const QString& p, const QString&) {
                             // 0x1301bf includes the write bit 0x2. The expected text leaves out
                             // the name of the group (BU).
                             return withAccess(p, L"D:P(A;;FA;;;USER)(A;;0x1301bf;;;BU)");
                         },
                         "write to it"},
                    Kind{"AnEntryForWhatIsMadeInIt",
                         [](const QString& p, const QString&) {
                             // IO marks the entry as inherit-only: it grants nothing on the file
                             // itself, so full access for Everyone does not count here.
                             return withAccess(p, L"D:P(A;;FA;;;USER)(A;OICIIO;FA;;;WD)");
                         },
                         nullptr}),
    [](const testing::TestParamInfo<Kind>& info) { return info.param.name; });
#else
// Sets the mode after the file is written, so the rights it was created with do not affect the
// case.
bool withMode(const QString& path, mode_t mode) {
    return ownFile(path, {}) && fdtest::setMode(path, mode);
}

// The write bits decide: 0660 has the group's (0020) and 0602 has the others' (0002), while 0644
// has neither. The reason shows the whole mode in octal.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnFile,
    testing::Values(
        Kind{"WrittenForTheUserAlone", ownFile, nullptr},
        Kind{"NothingThere", nothingThere, nullptr},
        Kind{"ReadableByAll", [](const QString& p, const QString&) { return withMode(p, 0644); },
             nullptr},
        Kind{"WritableByTheGroup",
             [](const QString& p, const QString&) { return withMode(p, 0660); },
             "other users may write to it (mode 0660)"},
        Kind{"WritableByOthers", [](const QString& p, const QString&) { return withMode(p, 0602); },
             "other users may write to it (mode 0602)"},
        Kind{"AnotherUsers", fdtest::otherUsersFile, "it belongs to another user (uid 65534)"},
        Kind{"ALinkToTheUsersOwn", fdtest::linkToOwnFile, nullptr},
        Kind{"ALinkOfAnotherUser",
             [](const QString& p, const QString& dir) {
                 // Only root can give a link away, so others skip this case. lchown changes the
                 // link itself, where chown would follow it; the target stays the user's own, and
                 // the finding must come from the link.
                 return ::geteuid() == 0 && fdtest::linkToOwnFile(p, dir) &&
                        ::lchown(QFile::encodeName(p).constData(), 65534, 65534) == 0;
             },
             "its symbolic link belongs to another user (uid 65534)"}),
    [](const testing::TestParamInfo<Kind>& info) { return info.param.name; });
#endif

} // namespace

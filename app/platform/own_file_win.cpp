/*
 * Judges by owner and access list whether a file is the current user's alone to change. The file
 * is opened just long enough to copy its security descriptor, which is then compared with the
 * user's SID from OwnerOnly. The checks run from unreadable through foreign owner and absent list
 * to the single entries, each relying on the earlier ones having passed, and the first objection
 * is returned.
 */
#include "platform/error_text.h"
#include "platform/own_file.h"
#include "platform/owner_only_win.h"
#include "platform/win_text.h"

#include <QCoreApplication>
#include <aclapi.h>

namespace fd {

namespace {

/// The account's name, "DOMAIN\name", else its SID as text.
std::string accountName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    std::wstring text;
    // The lookup fails for a SID that no account answers to, such as a deleted user's; the SID's
    // text then stands in for the name.
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        text = domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    } else if (wchar_t* string = nullptr; ConvertSidToStringSidW(sid, &string)) {
        // The string is allocated by the conversion and belongs to the caller, so it is copied
        // before it is freed.
        text = string;
        LocalFree(string);
    }
    return utf8(std::filesystem::path(text));
}

/// Accounts that may write to every file of the user's anyway.
bool trusted(PSID sid, PSID user) {
    return EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

// WRITE_DAC and WRITE_OWNER count as writing because their holder can grant himself the rest.
constexpr ACCESS_MASK kChanges =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

} // namespace

std::optional<NotOwnFile> notOwnFile(const std::filesystem::path& path) {
    // READ_CONTROL is enough to read the owner and the list, and full sharing keeps this open from
    // disturbing other users of the file. The backup flag lets a folder be opened as well.
    const HANDLE file = CreateFileW(path.c_str(), READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt; // nothing there; a reader says why it cannot read it
    }
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // owner and acl point into descriptor, so it is freed only at the end, after their last use.
    const DWORD read = GetSecurityInfo(file, SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &acl, nullptr, &descriptor);
    CloseHandle(file);
    const OwnerOnly self;
    const QString where = QString::fromStdWString(path.wstring());
    const auto text = [](const QString& message) { return message.toStdString(); };
    const std::string fix =
        text(QCoreApplication::translate("fd::platform",
                                         "remove the write access of the others in its Properties, "
                                         "Security (%1)")
                 .arg(where));
    std::optional<NotOwnFile> found;
    if (read != ERROR_SUCCESS || self.user() == nullptr) {
        found = NotOwnFile{
            text(QCoreApplication::translate("fd::platform", "its access list cannot be read (%1)")
                     .arg(QString::fromStdString(errorText(static_cast<int>(read))))),
            fix};
    } else if (!EqualSid(owner, self.user())) {
        found = NotOwnFile{
            text(QCoreApplication::translate("fd::platform", "it belongs to another user (%1)")
                     .arg(QString::fromStdString(accountName(owner)))),
            text(QCoreApplication::translate("fd::platform",
                                             "it is not yours: check it and remove %1")
                     .arg(where))};
    } else if (acl == nullptr) {
        found = NotOwnFile{text(QCoreApplication::translate(
                               "fd::platform", "its access list lets everyone write to it")),
                           fix};
    } else {
        // Inherit-only entries are skipped because they apply to what is made inside a folder, not
        // to the object itself.
        for (DWORD i = 0; i < acl->AceCount && !found; ++i) {
            ACE_HEADER* header = nullptr;
            if (!GetAce(acl, i, reinterpret_cast<void**>(&header)) ||
                header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
                (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
                continue;
            }
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            // The SID is stored inline at the end of the entry; SidStart is merely its first word.
            PSID sid = &allowed->SidStart;
            if ((allowed->Mask & kChanges) != 0 && !trusted(sid, self.user())) {
                found = NotOwnFile{text(QCoreApplication::translate(
                                            "fd::platform", "its access list lets %1 write to it")
                                            .arg(QString::fromStdString(accountName(sid)))),
                                   fix};
            }
        }
    }
    LocalFree(descriptor);
    return found;
}

} // namespace fd

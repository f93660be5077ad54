#pragma once

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on
#include <string>
#include <vector>

namespace fd {

/// A security descriptor whose access list gives the current user full access and nobody
/// else any, and takes nothing from the folder: what mode 0600 is on POSIX. For a folder
/// (Inherit::ToContents) its entry is inherited by what is made in it: mode 0700.
class OwnerOnly {
public:
    enum class Inherit { No, ToContents };

    explicit OwnerOnly(Inherit inherit = Inherit::No) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return;
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool got =
            size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        wchar_t* sid = nullptr;
        if (!got || !ConvertSidToStringSidW(user(), &sid)) {
            user_.clear();
            return;
        }
        // P: protected, no entry inherited; one entry: Allow, File All access, the user;
        // OICI: inherited by the files and folders made in it.
        const std::wstring flags = inherit == Inherit::ToContents ? L"OICI" : L"";
        const std::wstring sddl = L"D:P(A;" + flags + L";FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor_, nullptr);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    ~OwnerOnly() { LocalFree(descriptor_); }

    /// Null when the descriptor could not be made.
    SECURITY_ATTRIBUTES* attributes() {
        if (descriptor_ == nullptr) {
            return nullptr;
        }
        attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
        return &attributes_;
    }

    /// The access list alone, for a file that exists; null when it could not be made.
    PACL acl() const {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL list = nullptr;
        if (descriptor_ == nullptr ||
            !GetSecurityDescriptorDacl(descriptor_, &present, &list, &defaulted) || !present) {
            return nullptr;
        }
        return list;
    }

    /// The current user; null when the process's token could not be read.
    PSID user() const {
        return user_.empty() ? nullptr
                             : reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid;
    }

private:
    std::vector<BYTE> user_;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

} // namespace fd

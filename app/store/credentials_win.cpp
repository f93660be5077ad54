/*
 * Carries out read, write and remove of CredentialStore by direct calls to the Windows Credential
 * Manager, which finish before they return, so no event loop is needed. Each builds the same
 * target name from the store's key and makes one call with it. A failed call becomes a thrown
 * Error with the system's text, except that a missing entry is an empty result for read and
 * success for remove. The buffers that hold a secret here are zeroed before their memory is
 * released.
 */
#include "core/error.h"
#include "store/credentials.h"

#include <QCoreApplication>
#include <algorithm>
#include <climits>
#include <vector>

// wincred.h needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

namespace fd {

namespace {

/// "The credential store is unavailable: <the system's text> (Error: N)".
Error unavailable(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the function allocates the text itself and stores its address in the
    // pointer, hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as
    // %1 as they are, since no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // System messages end with a line break, which trimmed() takes off; a length of 0 means there
    // is no text for the code.
    QString reason = length > 0 ? QString::fromWCharArray(text, length).trimmed() : QString();
    LocalFree(text);
    // The system's own text follows ours, in the language of Windows.
    const QString message =
        reason.isEmpty()
            ? QCoreApplication::translate("fd::store", "The credential store is unavailable")
            : QCoreApplication::translate("fd::store", "The credential store is unavailable: %1")
                  .arg(reason);
    return linkError(message.toStdString(), static_cast<int>(code));
}

// For the settings file C:/d/s.ini and the name DatabasePassword this gives
// "fdlink/C:/d/s.ini:DatabasePassword". All three operations must use it, or they would miss each
// other's entries.
std::wstring targetName(const CredentialStore& store, std::string_view name) {
    return (CredentialStore::kService + QLatin1Char('/') + store.key(name)).toStdWString();
}

} // namespace

std::optional<Secret> CredentialStore::read(std::string_view name) const {
    const std::wstring target = targetName(*this, name);
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND) {
            return std::nullopt;
        }
        throw unavailable(error);
    }
    Secret secret(std::string_view(reinterpret_cast<const char*>(found->CredentialBlob),
                                   found->CredentialBlobSize));
    // Must come after the Secret is built from these bytes and before CredFree, which ends our
    // access to them.
    SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
    CredFree(found);
    return secret;
}

void CredentialStore::write(std::string_view name, std::string_view secret) {
    // CredWriteW would refuse it with the text of a wrong parameter. kLongestSecret is
    // CRED_MAX_CREDENTIAL_BLOB_SIZE of the Windows SDK; MinGW's wincred.h still has an
    // older 512.
    if (secretTooLong(secret.size())) {
        // %n takes an int, so a larger size is shown as INT_MAX instead of wrapping to a negative
        // number.
        const int size = static_cast<int>(std::min<std::size_t>(secret.size(), INT_MAX));
        //: %1 is the secret's name; %n its size in bytes.
        throw Error(QCoreApplication::translate(
                        "fd::store",
                        "The secret %1 is too long for the Windows Credential Manager: %n bytes, "
                        "at most %2",
                        nullptr, size)
                        .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                             QString::number(kLongestSecret))
                        .toStdString());
    }
    // CREDENTIALW takes non-const pointers, hence the local copies; they must live until
    // CredWriteW returns.
    std::wstring target = targetName(*this, name);
    std::wstring user = key(name).toStdWString();
    std::vector<BYTE> blob(secret.begin(), secret.end());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = CredWriteW(&credential, 0) != 0;
    // Fetched before anything else can overwrite the thread's last error; it has a meaning only
    // when ok is false.
    const DWORD error = GetLastError();
    SecureZeroMemory(blob.data(), blob.size());
    if (!ok) {
        throw unavailable(error);
    }
}

void CredentialStore::remove(std::string_view name) {
    const std::wstring target = targetName(*this, name);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD error = GetLastError();
        if (error != ERROR_NOT_FOUND) {
            throw unavailable(error);
        }
    }
}

} // namespace fd

// Where fdlink-query --remote-write pushes to, set by fdlink-setup remote-write: the group
// [RemoteWrite] of the settings file, and the credential in a file of its own beside it,
// which an unattended run reads without the credential store.
#pragma once

#include "core/secret.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fd {

struct PushSettings {
    /// The receiver's remote-write URL: https, or http to a loopback address.
    QString url;
    /// The shop's name, the label instance of every series it pushes.
    QString shop;
    /// The user of HTTP basic authentication; empty: the credential is a bearer token.
    QString user;
    /// More headers, each "NAME=VALUE" (a tenant id for a multi-tenant engine); those of a
    /// secret value are in the credential's file instead (PushCredential::headers).
    QStringList headers;
    /// A private CA's certificates (PEM), which alone are trusted; empty: the system's.
    QString caFile;
};

/// The push's settings; empty when it is off. Throws fd::Error when the settings file cannot
/// be read, is not the user's own, or holds a URL or header a push may not use.
std::optional<PushSettings> readPushSettings();

/// Writes the settings, or turns the push off (empty), in one write of the settings file
/// that keeps its other lines. Throws fd::Error when that fails; the file is then as it was.
void writePushSettings(const std::optional<PushSettings>& settings);

/// Why a push may not go to url: it must be https, or plain http to a loopback address
/// (localhost, 127.0.0.0/8, ::1), with a host; empty when it may.
std::optional<std::string> pushUrlProblem(const QString& url);

/// url without its user information ("user:password@"), for every message that shows a
/// receiver's URL: a password there must never be printed.
QString urlWithoutUserInfo(const QString& url);

/// Why header ("NAME=VALUE") may not go with a push: a name that is no HTTP token, is one
/// the push sets itself or one of HTTP's own that frame the request or run the connection
/// (Transfer-Encoding, Connection, Proxy-*, ...), a value with a line break or a control
/// character; empty when it may.
std::optional<std::string> pushHeaderProblem(const QString& header);

/// Why a header of that name may not go with a push (as pushHeaderProblem); empty when it
/// may.
std::optional<std::string> pushHeaderNameProblem(const QString& name);

/// Why a header's value may not go with a push: a line break or a control character.
std::optional<std::string> pushHeaderValueProblem(const QString& name, std::string_view value);

/// Why user may not be basic authentication's user: a ':' (which ends the user there) or a
/// control character; empty when it may.
std::optional<std::string> pushUserProblem(const QString& user);

/// The file of the push credential, beside the settings file.
QString pushCredentialPath();

/// What the credential's file holds: the password or token, the headers of a secret value,
/// and the receiver and user they were given for. A run sends them only to that receiver,
/// so that a set-up stopped between its steps never sends one receiver's credential to
/// another.
///
/// The file is text, written whole for the user alone:
///     fdlink-push-credential 1
///     url https://HOST/api/v1/write
///     user NAME                      (none for a bearer token)
///     secret BASE64                  (the password or token)
///     header NAME BASE64             (one per secret header)
/// A file that does not begin with that first line is one of the version before, which
/// held the secret's bytes alone: it is taken as the secret, for whatever receiver is set
/// (fromOlderVersion), since that version wrote it with its settings, and a set-up of
/// this version replaces it before it changes the settings.
struct PushCredential {
    QString url;
    QString user;
    Secret secret;
    std::vector<std::pair<QString, Secret>> headers;
    bool fromOlderVersion = false;
};

/// The credential's file as its bytes.
Secret pushCredentialFile(const PushCredential& credential);

/// The credential's file's bytes, unread; empty when there is no file. Throws fd::Error
/// when it cannot be read, is no regular file, is not the user's own or is too large.
std::optional<Secret> readPushCredentialFile();

/// The credential of its file's bytes. Throws fd::Error naming path when they are not one
/// this version reads: write it again with fdlink-setup remote-write.
PushCredential parsePushCredential(std::string_view bytes, const QString& path);

/// The credential for settings, read from its file; empty when there is none. Throws
/// fd::Error when it cannot be read, or was given for another receiver or user than
/// settings name (a set-up stopped half way): its message ends with again.
std::optional<PushCredential> readPushCredentialFor(const PushSettings& settings,
                                                    const std::string& again);

/// Writes the credential's file whole for the user alone (mode 0600; on Windows an access
/// list of the user alone) with bytes, or removes it when bytes is null. Throws fd::Error
/// when that fails; the file is then as it was.
void writePushCredentialFile(const Secret* bytes);

/// A file of the push's (its credential, its CA) read whole: it must be a regular file,
/// the user's own or, when systemToo, one of the system's (root's, which no one else may
/// write), of at most limit bytes. what names it in messages ("the CA file"). Throws
/// fd::Error saying why, naming path.
QByteArray readPushFile(const QString& path, const std::string& what, qint64 limit, bool systemToo);

} // namespace fd

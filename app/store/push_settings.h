// Where fdlink-query --remote-write pushes to, set by fdlink-setup remote-write: the group
// [RemoteWrite] of the settings file, and the credential in a file of its own beside it,
// which an unattended run reads without the credential store.
#pragma once

#include "store/secret.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace fd {

struct PushSettings {
    /// The receiver's remote-write URL: https, or http to a loopback address.
    QString url;
    /// The shop's name, the label instance of every series it pushes.
    QString shop;
    /// The user of HTTP basic authentication; empty: the credential is a bearer token.
    QString user;
    /// More headers, each "NAME=VALUE" (a tenant id for a multi-tenant engine).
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

/// Why header ("NAME=VALUE") may not go with a push: a name that is no HTTP token or is
/// one the push sets itself, a value with a line break or a control character; empty when
/// it may.
std::optional<std::string> pushHeaderProblem(const QString& header);

/// The file of the push credential, beside the settings file.
QString pushCredentialPath();

/// The push credential (a password, or a bearer token); empty when there is no file.
/// Throws fd::Error when it cannot be read or is not the user's own.
std::optional<Secret> readPushCredential();

/// Writes the credential whole for the user alone (mode 0600; on Windows an access list of
/// the user alone), or removes the file when credential is null. Throws fd::Error when that
/// fails; the file is then as it was.
void writePushCredential(const Secret* credential);

} // namespace fd

#pragma once

#include "core/secret.h"
#include "store/push_settings.h"

#include <QStringList>
#include <optional>
#include <string>

namespace fd::setup {

/// Checks the settings before anything is asked or changed: the URL (https, or http to a
/// loopback address, without user information), the shop's name, the user (no ':'), each
/// header, and the CA file, given by its full path (fd::readPushCaFile, as a run reads
/// it). Throws Refused saying why.
void checkPushSettings(const PushSettings& settings);

/// Checks the names of the headers whose values are secret, before their values are asked:
/// each one a push may send (fd::pushHeaderNameProblem), and none given twice, nor among
/// the settings' headers. Throws Refused saying why.
void checkSecretHeaderNames(const PushSettings& settings, const QStringList& names);

/// Sets where fdlink-query --remote-write pushes, with its credential (its receiver and
/// user taken from settings), or turns the push off (settings empty: the credential file
/// removed), all or nothing, as a list of steps: the credential's file first, bound to its
/// receiver, then the settings file, so that a run after a set-up stopped between the two
/// finds a credential given for another receiver and refuses it. The settings are checked
/// first (checkPushSettings), and the secret headers. Throws Refused saying why and what
/// to do; again ends its message.
void setPush(const std::optional<PushSettings>& settings, std::optional<PushCredential> credential,
             const std::string& again);

} // namespace fd::setup

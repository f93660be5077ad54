#pragma once

#include "store/push_settings.h"
#include "store/secret.h"

#include <optional>
#include <string>

namespace fd::setup {

/// Checks the settings before anything is asked or changed: the URL (https, or http to a
/// loopback address), the shop's name, each header, and that the CA file, given by its full
/// path, holds PEM certificates. Throws Refused saying why.
void checkPushSettings(const PushSettings& settings);

/// Sets where fdlink-query --remote-write pushes, with its credential (none: the file is
/// removed), or turns the push off (settings empty: the credential file removed too), all
/// or nothing, as a list of steps: the settings file, then the credential's file; the
/// settings are checked first (checkPushSettings). Throws Refused saying why and what to
/// do; again ends its message.
void setPush(const std::optional<PushSettings>& settings, const Secret* credential,
             const std::string& again);

} // namespace fd::setup

// The push as a run reads it before any port is opened: the receiver's settings
// ([RemoteWrite] of the settings file), the credential given for that receiver and user, the
// secret headers, the CA, and the fingerprint of the receiver's settings.
#pragma once

#include "fdquery/push_client.h"
#include "fdquery/push_format.h"

#include <QString>
#include <string>

namespace fdquery {

/// Where the push goes, with what, and in which format.
struct Push {
    PushTarget target;
    std::string shop;
    /// The receiver's settings that make another receiver of it (the URL, the user, the
    /// headers' names), as a digest: what was set aside under others is sent again.
    std::string receiver;
    /// The format of the run's request.
    const PushFormat* format = nullptr;
};

/// The push's settings, credential and CA: the CA of caFile, or the setting's when it is
/// empty. program names the run in the User-Agent, with its version. Throws fd::Error when
/// the push is not set up or one of them cannot be read: the run is refused.
Push readPush(const QString& caFile, const std::string& program);

} // namespace fdquery

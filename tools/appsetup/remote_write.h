// fdlink-setup remote-write: where fdlink-query --remote-write pushes to.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace appsetup {

/// What remote-write was given on the command line.
struct RemoteWriteArguments {
    std::vector<std::string> words; ///< the URL, or off
    std::optional<std::string> shop;
    std::optional<std::string> user;
    std::optional<std::string> ca;
    std::vector<std::string> headers;       ///< NAME=VALUE, in the order given
    std::vector<std::string> secretHeaders; ///< NAME, in the order given
    bool fromStdin = false;
};

/// remote-write URL [--shop NAME] [--user NAME] [--header NAME=VALUE]...
/// [--secret-header NAME]... [--ca FILE] [--stdin], or remote-write off. Throws
/// fd::cli::UsageError, or Refused when it cannot be done.
int remoteWrite(const RemoteWriteArguments& args);

/// What show tells of the push: everything but the credential, which is set or not, and
/// the headers' values; program names the tool in what it says to do.
void showRemoteWrite(std::ostream& out, const std::string& program);

} // namespace appsetup

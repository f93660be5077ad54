/*
 * Turns the words and options of remote-write into one change of the push settings and their
 * credential, and prints their present state for show. remoteWrite picks the path by the first
 * word: "off", "secret", which rotateSecret handles, or a URL. Each path checks its words, takes
 * the setup lock and ends in a single call of setPush, so a refusal before that call changes
 * nothing. showRemoteWrite only reads, and turns a failure into a line of its output where the
 * others throw.
 */
#include "appsetup/remote_write.h"

#include "cli/command_line.h"
#include "cli/secret_input.h"
#include "cli/usage.h"
#include "platform/qt_text.h"
#include "setup/push_setup.h"
#include "setup/refused.h"
#include "setup/setup_lock.h"
#include "store/push_settings.h"

#include <QFileInfo>
#include <QSysInfo>
#include <algorithm>
#include <iostream>
#include <optional>

namespace appsetup {

namespace {

using fd::qtToUtf8;
using fd::cli::UsageError;

// {prog} stays in both texts. Only showRemoteWrite, which prints to a stream itself, fills in the
// name.
constexpr const char* kAgain = "run {prog} remote-write again";
constexpr const char* kSecretAgain = "run {prog} remote-write secret again";

/// remote-write secret: a new password or token for the receiver and user set, and new
/// values for the secret headers named; every other setting, and the other headers' values,
/// kept as they are.
int rotateSecret(const RemoteWriteArguments& args) {
    // The word "secret" is itself the first of words, so more than one means something came after
    // it.
    if (args.words.size() > 1 || args.shop || args.user || args.ca || !args.headers.empty()) {
        throw UsageError{"remote-write secret takes --secret-header and --stdin alone (to change "
                         "the other settings: remote-write URL ...)",
                         "remote-write"};
    }
    const fd::setup::SetupLock lock(kSecretAgain);
    std::optional<fd::PushSettings> settings;
    std::optional<fd::PushCredential> credential;
    try {
        settings = fd::readPushSettings();
        if (settings) {
            // Read only when there are settings, because the credential is looked up for the
            // receiver they name.
            credential = fd::readPushCredentialFor(*settings, kAgain);
        }
    } catch (const std::exception& error) {
        throw fd::setup::Refused{error.what()};
    }
    if (!settings) {
        throw fd::setup::Refused{"the push is off: there is no secret to change (set it up with "
                                 "{prog} remote-write URL)"};
    }
    fd::PushCredential next;
    if (credential) {
        // setPush gets a whole credential, so the stored headers are carried over first and only
        // the named values replaced. With no stored credential the list stays empty, and any
        // --secret-header is refused below.
        next.headers = std::move(credential->headers);
    }
    QStringList asked;
    // All names are checked before the first question, so nobody types a new password only to
    // learn that a header name was wrong.
    for (const std::string& given : args.secretHeaders) {
        const QString name = QString::fromStdString(given);
        const auto held =
            std::find_if(next.headers.begin(), next.headers.end(), [&](const auto& h) {
                // HTTP header names don't depend on case, so "x-key" finds a stored "X-Key".
                return h.first.compare(name, Qt::CaseInsensitive) == 0;
            });
        if (held == next.headers.end()) {
            throw fd::setup::Refused{"the credential holds no secret header " + qtToUtf8(name) +
                                     " (to add one: remote-write URL ... --secret-header " +
                                     qtToUtf8(name) + ")"};
        }
        // Compares the stored spelling and not the typed one, so "X-Key" and "x-key" given
        // together are seen as the same header.
        if (asked.contains(held->first)) {
            throw fd::setup::Refused{"the header " + qtToUtf8(name) + " is given twice"};
        }
        asked << held->first;
    }
    fd::cli::SecretInput input(args.fromStdin);
    next.secret = input.ask(settings->user.isEmpty() ? std::string("bearer token")
                                                     : "password of " + qtToUtf8(settings->user));
    // Goes by the order on the command line and not by the stored order, because with --stdin the
    // values arrive as lines in that order.
    for (const QString& name : asked) {
        for (auto& [held, value] : next.headers) {
            if (held == name) {
                value = input.ask("value of the header " + qtToUtf8(name));
            }
        }
    }
    // The settings go back as they were read. They are copied and not moved, since the message
    // below still uses them.
    fd::setup::setPush(settings, std::move(next), kSecretAgain);
    std::cout << "changed the "
              << (settings->user.isEmpty() ? std::string("bearer token")
                                           : "password of " + qtToUtf8(settings->user))
              << (asked.isEmpty()
                      ? std::string()
                      : " and the value of " + qtToUtf8(asked.join(QStringLiteral(", "))))
              << " for " << qtToUtf8(fd::urlWithoutUserInfo(settings->url))
              << "; the shop, the user, the headers and the CA are as they were\n";
    return 0;
}

} // namespace

int remoteWrite(const RemoteWriteArguments& args) {
    const auto given = [](const std::optional<std::string>& value) {
        return value ? std::optional<QString>(QString::fromStdString(*value)) : std::nullopt;
    };
    // True when any option at all was given, --stdin included. "off" accepts none of them.
    const bool more = args.shop || args.user || args.ca || !args.headers.empty() ||
                      !args.secretHeaders.empty() || args.fromStdin;
    if (!args.words.empty() && args.words.front() == "off") {
        if (args.words.size() > 1 || more) {
            throw UsageError{"remote-write off takes nothing more", "remote-write"};
        }
        const fd::setup::SetupLock lock(kAgain);
        // Neither settings nor a credential: this is how the push is switched off.
        fd::setup::setPush(std::nullopt, std::nullopt, kAgain);
        std::cout << "the push is off; the credential file is removed\n";
        return 0;
    }
    if (!args.words.empty() && args.words.front() == "secret") {
        return rotateSecret(args);
    }
    if (args.words.empty()) {
        throw UsageError{"remote-write needs a URL, off or secret", "remote-write"};
    }
    if (args.words.size() > 1) {
        // The extra word may itself be a URL with a password in it, so that part is cut out before
        // the word is shown.
        throw UsageError{"unexpected argument " + qtToUtf8(fd::urlWithoutUserInfo(
                                                      QString::fromStdString(args.words[1]))),
                         "remote-write"};
    }
    fd::PushSettings settings;
    settings.url = QString::fromStdString(args.words.front());
    for (const std::string& header : args.headers) {
        settings.headers << QString::fromStdString(header);
    }
    QStringList secretHeaders;
    for (const std::string& name : args.secretHeaders) {
        secretHeaders << QString::fromStdString(name);
    }
    const bool fromStdin = args.fromStdin;
    const std::optional<QString> shop = given(args.shop);
    const std::optional<QString> user = given(args.user);
    const std::optional<QString> ca = given(args.ca);
    settings.shop = shop.value_or(QSysInfo::machineHostName());
    settings.user = user.value_or(QString());
    // Made absolute because later runs may start in another folder: "ca.pem" given in /home/op is
    // kept as /home/op/ca.pem.
    settings.caFile = ca ? QFileInfo(*ca).absoluteFilePath() : QString();

    const fd::setup::SetupLock lock(kAgain);
    // Asked once everything else is known to be well formed.
    fd::setup::checkPushSettings(settings);
    fd::setup::checkSecretHeaderNames(settings, secretHeaders);
    fd::cli::SecretInput input(fromStdin);
    fd::PushCredential credential;
    // The password or token is asked first and the headers' values after it in the order given,
    // which is the order of the lines with --stdin.
    credential.secret =
        input.ask(settings.user.isEmpty() ? std::string("bearer token")
                                          : "password of " + qtToUtf8(settings.user));
    for (const QString& name : secretHeaders) {
        credential.headers.emplace_back(name, input.ask("value of the header " + qtToUtf8(name)));
    }
    fd::setup::setPush(settings, std::move(credential), kAgain);
    std::cout << "pushing to " << qtToUtf8(fd::urlWithoutUserInfo(settings.url)) << " as the shop "
              << qtToUtf8(settings.shop) << "; the credential"
              << (secretHeaders.isEmpty() ? "" : " and the secret headers' values") << " in "
              << qtToUtf8(fd::pushCredentialPath())
              << " (readable by you alone). fdlink-query status --remote-write PORT... pushes\n";
    return 0;
}

void showRemoteWrite(std::ostream& out, const std::string& program) {
    std::optional<fd::PushSettings> settings;
    try {
        settings = fd::readPushSettings();
    } catch (const std::exception& error) {
        // The error becomes the answer and isn't thrown on, so the rest of show is still printed.
        out << "RemoteWrite: " << error.what() << "\n";
        return;
    }
    if (!settings) {
        out << "RemoteWrite: off\n";
        return;
    }
    std::string credential;
    QStringList headers;
    // The headers' names alone: a value may be a key.
    for (const QString& header : settings->headers) {
        // "Tenant = a" gives "Tenant": the part before the first equals sign, without the spaces
        // around it.
        headers << header.left(header.indexOf(u'=')).trimmed();
    }
    try {
        const std::optional<fd::PushCredential> read =
            fd::readPushCredentialFor(*settings, fd::cli::named(kAgain, program));
        // No credential, one not yet bound to a receiver, and one that is bound each get their own
        // wording. Its value is not shown.
        credential = !read                    ? "not set"
                     : read->fromOlderVersion ? "set, by an older version (remote-write again "
                                                "binds it to its receiver)"
                                              : "set";
        if (read) {
            for (const auto& [name, value] : read->headers) {
                headers << name + QStringLiteral(" (secret)");
            }
        }
    } catch (const std::exception& error) {
        // The reason takes the place of the state, and the settings below are printed all the
        // same. The secret headers are then missing from the list, as their names are kept with
        // the credential.
        credential = error.what();
    }
    out << "RemoteWrite: " << qtToUtf8(fd::urlWithoutUserInfo(settings->url)) << "\n"
        << "RemoteWrite shop: " << qtToUtf8(settings->shop) << "\n"
        << "RemoteWrite user: "
        << (settings->user.isEmpty() ? std::string("none (the credential is a bearer token)")
                                     : qtToUtf8(settings->user))
        << "\n"
        << "RemoteWrite headers: "
        << (headers.isEmpty() ? std::string("none") : qtToUtf8(headers.join(QStringLiteral(", "))))
        << "\n"
        << "RemoteWrite CA: "
        << (settings->caFile.isEmpty() ? std::string("the system's certificates")
                                       : qtToUtf8(settings->caFile))
        << "\n"
        << "RemoteWrite credential: " << credential << " (" << qtToUtf8(fd::pushCredentialPath())
        << ")\n";
}

} // namespace appsetup

#include "appsetup/remote_write.h"

#include "appsetup/usage.h"
#include "cli/command_line.h"
#include "cli/secret_input.h"
#include "platform/qt_text.h"
#include "setup/push_setup.h"
#include "setup/setup_lock.h"
#include "store/push_settings.h"

#include <QFileInfo>
#include <QSysInfo>
#include <iostream>
#include <optional>

namespace appsetup {

namespace {

using fd::qtToUtf8;

constexpr const char* kAgain = "run {prog} remote-write again";

} // namespace

int remoteWrite(const QStringList& args) {
    if (args.size() > 2 && args[2] == QLatin1String("off")) {
        if (args.size() > 3) {
            throw UsageError{"remote-write off takes nothing more"};
        }
        const fd::setup::SetupLock lock(kAgain);
        fd::setup::setPush(std::nullopt, std::nullopt, kAgain);
        std::cout << "the push is off; the credential file is removed\n";
        return 0;
    }
    fd::PushSettings settings;
    std::optional<QString> shop;
    std::optional<QString> user;
    std::optional<QString> ca;
    QStringList secretHeaders;
    bool fromStdin = false;
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString& arg = args[i];
        const auto value = [&](std::optional<QString>* once) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
                throw UsageError{qtToUtf8(arg) + " needs a value"};
            }
            if (once != nullptr && *once) {
                throw UsageError{qtToUtf8(arg) + " given twice"};
            }
            return args[++i];
        };
        if (arg == QLatin1String("--shop")) {
            shop = value(&shop);
        } else if (arg == QLatin1String("--user")) {
            user = value(&user);
        } else if (arg == QLatin1String("--ca")) {
            ca = value(&ca);
        } else if (arg == QLatin1String("--header")) {
            settings.headers << value(nullptr);
        } else if (arg == QLatin1String("--secret-header")) {
            secretHeaders << value(nullptr);
        } else if (arg == QLatin1String("--stdin")) {
            fromStdin = true;
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            throw UsageError{"unknown option " + qtToUtf8(arg)};
        } else if (!settings.url.isEmpty()) {
            throw UsageError{"unexpected argument " + qtToUtf8(fd::urlWithoutUserInfo(arg))};
        } else {
            settings.url = arg;
        }
    }
    if (settings.url.isEmpty()) {
        throw UsageError{"remote-write needs a URL, or off"};
    }
    settings.shop = shop.value_or(QSysInfo::machineHostName());
    settings.user = user.value_or(QString());
    settings.caFile = ca ? QFileInfo(*ca).absoluteFilePath() : QString();

    const fd::setup::SetupLock lock(kAgain);
    // Asked once everything else is known to be well formed.
    fd::setup::checkPushSettings(settings);
    fd::setup::checkSecretHeaderNames(settings, secretHeaders);
    fd::cli::SecretInput input(fromStdin);
    fd::PushCredential credential;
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
        headers << header.left(header.indexOf(u'=')).trimmed();
    }
    try {
        const std::optional<fd::PushCredential> read =
            fd::readPushCredentialFor(*settings, fd::cli::named(kAgain, program));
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

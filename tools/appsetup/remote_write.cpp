/*
 * Turns the arguments of one command into push settings and a credential and stores both, or
 * switches the push off, and prints what is stored. Arguments are parsed into local values first,
 * so a usage error is thrown before the lock is taken or anything is stored. After that the order
 * is lock, check of the settings, question for the credential, then setPush with both together.
 * The printing half changes nothing and turns read errors into output.
 */
#include "appsetup/remote_write.h"

#include "appsetup/usage.h"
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

using fd::text;

constexpr const char* kAgain = "run {prog} remote-write again";

} // namespace

int remoteWrite(const QStringList& args) {
    if (args.size() > 2 && args[2] == QLatin1String("off")) {
        if (args.size() > 3) {
            throw UsageError{"remote-write off takes nothing more"};
        }
        // The lock object lives until the return, so it spans the setPush call.
        const fd::setup::SetupLock lock(kAgain);
        fd::setup::setPush(std::nullopt, nullptr, kAgain);
        std::cout << "the push is off; the credential file is removed\n";
        return 0;
    }
    fd::PushSettings settings;
    std::optional<QString> shop;
    std::optional<QString> user;
    std::optional<QString> ca;
    bool fromStdin = false;
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Takes the argument after the option and moves i onto it, so the loop's own ++i then
        // skips it: with --shop at 2 and A at 3, it returns A, leaves i at 3 and the loop goes on
        // at 4. The value is not checked for a leading dash. A null once allows repeats, as
        // --header needs.
        const auto value = [&](std::optional<QString>* once) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
                throw UsageError{text(arg) + " needs a value"};
            }
            if (once != nullptr && *once) {
                throw UsageError{text(arg) + " given twice"};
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
        } else if (arg == QLatin1String("--stdin")) {
            fromStdin = true;
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            throw UsageError{"unknown option " + text(arg)};
        } else if (!settings.url.isEmpty()) {
            throw UsageError{"unexpected argument " + text(arg)};
        } else {
            // A lone "-" also ends up here. An empty argument leaves url empty, so it does not
            // count as the URL.
            settings.url = arg;
        }
    }
    if (settings.url.isEmpty()) {
        throw UsageError{"remote-write needs a URL, or off"};
    }
    settings.shop = shop.value_or(QSysInfo::machineHostName());
    settings.user = user.value_or(QString());
    // Made absolute now, while the current directory is still the one a relative --ca was typed
    // in.
    settings.caFile = ca ? QFileInfo(*ca).absoluteFilePath() : QString();

    // Held while the credential is asked for as well, up to the return.
    const fd::setup::SetupLock lock(kAgain);
    // Asked once everything else is known to be well formed.
    fd::setup::checkPushSettings(settings);
    // An empty user is what selects a bearer token over a password.
    const fd::Secret credential = fd::cli::SecretInput(fromStdin).ask(
        settings.user.isEmpty() ? std::string("bearer token")
                                : "password of " + text(settings.user));
    fd::setup::setPush(settings, &credential, kAgain);
    std::cout << "pushing to " << text(settings.url) << " as the shop " << text(settings.shop)
              << "; the credential is in " << text(fd::pushCredentialPath())
              << " (readable by you alone). fdlink-query status --remote-write PORT... pushes\n";
    return 0;
}

void showRemoteWrite(std::ostream& out) {
    std::optional<fd::PushSettings> settings;
    try {
        settings = fd::readPushSettings();
    } catch (const std::exception& error) {
        // Reported as the only line, since without settings there is nothing further to print.
        out << "RemoteWrite: " << error.what() << "\n";
        return;
    }
    if (!settings) {
        out << "RemoteWrite: off\n";
        return;
    }
    out << "RemoteWrite: " << text(settings->url) << "\n"
        << "RemoteWrite shop: " << text(settings->shop) << "\n"
        << "RemoteWrite user: "
        << (settings->user.isEmpty() ? std::string("none (the credential is a bearer token)")
                                     : text(settings->user))
        << "\n"
        << "RemoteWrite headers: "
        << (settings->headers.isEmpty() ? std::string("none")
                                        : text(settings->headers.join(QStringLiteral(", "))))
        << "\n"
        << "RemoteWrite CA: "
        << (settings->caFile.isEmpty() ? std::string("the system's certificates")
                                       : text(settings->caFile))
        << "\n";
    std::string credential;
    try {
        // The credential is only tested for presence; its value never reaches the output. A failed
        // read puts its reason in the same place, so the path is still printed.
        credential = fd::readPushCredential() ? "set" : "not set";
    } catch (const std::exception& error) {
        credential = error.what();
    }
    out << "RemoteWrite credential: " << credential << " (" << text(fd::pushCredentialPath())
        << ")\n";
}

} // namespace appsetup

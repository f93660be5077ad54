/*
 * Checks where a push goes and with which credential, then replaces the credential file and the
 * settings file as one change. setPush makes its checks and reads what both files hold before it
 * builds the steps, so a refusal up to that point has nothing to undo. The two writes then go to
 * runSteps, which puts the credential file back when writing the settings fails.
 */
#include "setup/push_setup.h"

#include "platform/qt_text.h"
#include "setup/checks.h"
#include "setup/refused.h"
#include "setup/steps.h"
#include "store/push_ca.h"
#include "store/settings.h"

#include <QFileInfo>

namespace fd::setup {

void checkPushSettings(const PushSettings& settings) {
    if (const auto problem = pushUrlProblem(settings.url)) {
        throw Refused{*problem};
    }
    if (settings.shop.trimmed().isEmpty()) {
        throw Refused{"the shop's name (--shop) is empty"};
    }
    if (const auto problem = pushUserProblem(settings.user)) {
        throw Refused{*problem};
    }
    for (const QString& header : settings.headers) {
        if (const auto problem = pushHeaderProblem(header)) {
            throw Refused{*problem};
        }
    }
    if (!settings.caFile.isEmpty()) {
        if (!QFileInfo(settings.caFile).isAbsolute()) {
            throw Refused{"the CA file " + qtToUtf8(settings.caFile) +
                          " cannot be read (give its full path)"};
        }
        try {
            (void)readPushCaFile(settings.caFile);
        } catch (const std::exception& error) {
            throw Refused{error.what()};
        }
    }
}

void checkSecretHeaderNames(const PushSettings& settings, const QStringList& names) {
    QStringList seen;
    for (const QString& header : settings.headers) {
        // The name is what stands before the first '=': "X-Team = a=b" gives "X-Team". Without a
        // '=' the index is -1, for which left returns the whole text.
        seen << header.left(header.indexOf(u'=')).trimmed();
    }
    for (const QString& name : names) {
        if (const auto problem = pushHeaderNameProblem(name)) {
            throw Refused{*problem};
        }
        // HTTP header names are the same in any case, so "x-team" among the secret names clashes
        // with "X-Team" in the settings.
        if (seen.contains(name, Qt::CaseInsensitive)) {
            throw Refused{"the header " + qtToUtf8(name) + " is given twice"};
        }
        // Added as the loop goes on, so that a name repeated within names is caught too, not only
        // one of the settings.
        seen << name;
    }
}

void setPush(const std::optional<PushSettings>& settings, std::optional<PushCredential> credential,
             const std::string& again) {
    // Stays empty when the push is turned off, and also when it is set without a credential; the
    // step then gets a null pointer and removes the file. The step keeps only the pointer, so this
    // must live until runSteps returns.
    std::optional<Secret> file;
    if (settings) {
        checkPushSettings(*settings);
        if (credential) {
            QStringList names;
            for (const auto& [name, value] : credential->headers) {
                names << name;
                if (const auto problem = pushHeaderValueProblem(name, value.view())) {
                    throw Refused{*problem};
                }
            }
            checkSecretHeaderNames(*settings, names);
            credential->url = settings->url;
            credential->user = settings->user;
            file = pushCredentialFile(*credential);
        }
    }
    const QString path = settingsFilePath();
    const std::optional<QByteArray> before = checkSettingsFile(path, again).bytes;
    std::optional<Secret> credentialBefore;
    // An old credential that cannot be read could not be put back either, so the run ends here,
    // before it changes anything.
    try {
        credentialBefore = readPushCredentialFile();
    } catch (const std::exception& error) {
        throw Refused{std::string(error.what()) + ": " + again};
    }
    Steps steps;
    steps.push_back(std::make_unique<PushCredentialStep>(
        file ? &*file : nullptr, std::move(credentialBefore), "pushCredential"));
    steps.push_back(std::make_unique<SettingsFileStep>(
        path, before, [&] { writePushSettings(settings); }, "pushSettings"));
    runSteps(steps, again);
}

} // namespace fd::setup

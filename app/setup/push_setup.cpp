/*
 * Turns the push on or off as two steps that runSteps() makes or puts back together. New settings
 * are checked first, then the present settings file and credential are read, since the steps need
 * them to restore the old state. Nothing is written until both reads have succeeded.
 */
#include "setup/push_setup.h"

#include "platform/qt_text.h"
#include "setup/checks.h"
#include "setup/refused.h"
#include "setup/steps.h"
#include "store/settings.h"

#include <QFile>
#include <QFileInfo>

namespace fd::setup {

void checkPushSettings(const PushSettings& settings) {
    if (const auto problem = pushUrlProblem(settings.url)) {
        throw Refused{*problem};
    }
    if (settings.shop.trimmed().isEmpty()) {
        throw Refused{"the shop's name (--shop) is empty"};
    }
    for (const QString& header : settings.headers) {
        if (const auto problem = pushHeaderProblem(header)) {
            throw Refused{*problem};
        }
    }
    if (!settings.caFile.isEmpty()) {
        QFile file(settings.caFile);
        // A relative path is refused even when it opens from here, as it would depend on the
        // folder a program is started in.
        if (!QFileInfo(settings.caFile).isAbsolute() || !file.open(QIODevice::ReadOnly)) {
            throw Refused{"the CA file " + text(settings.caFile) +
                          " cannot be read (give its full path)"};
        }
        if (!file.readAll().contains("-----BEGIN CERTIFICATE-----")) {
            throw Refused{"the CA file " + text(settings.caFile) +
                          " holds no PEM certificate (-----BEGIN CERTIFICATE-----)"};
        }
    }
}

void setPush(const std::optional<PushSettings>& settings, const Secret* credential,
             const std::string& again) {
    if (settings) {
        checkPushSettings(*settings);
    }
    const QString path = settingsFilePath();
    const std::optional<QByteArray> before = checkSettingsFile(path, again).bytes;
    std::optional<Secret> credentialBefore;
    try {
        credentialBefore = readPushCredential();
    } catch (const std::exception& error) {
        throw Refused{std::string(error.what()) + ": " + again};
    }
    Steps steps;
    // The lambda holds settings by reference, which is enough because the steps run before
    // setPush() returns.
    steps.push_back(std::make_unique<SettingsFileStep>(
        path, before, [&] { writePushSettings(settings); }, "pushSettings"));
    // Without settings the step gets a null credential, even if the caller passed one, and so
    // removes the file.
    steps.push_back(std::make_unique<PushCredentialStep>(settings ? credential : nullptr,
                                                         std::move(credentialBefore)));
    runSteps(steps, again);
}

} // namespace fd::setup

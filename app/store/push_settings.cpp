#include "store/push_settings.h"

#include "core/error.h"
#include "platform/whole_file.h"
#include "store/ini_text.h"
#include "store/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <array>

namespace fd {

namespace {

const QString kGroup = QStringLiteral("RemoteWrite");
const QString kUrl = QStringLiteral("Url");
const QString kShop = QStringLiteral("Shop");
const QString kUser = QStringLiteral("User");
const QString kHeaders = QStringLiteral("Headers");
const QString kCa = QStringLiteral("CaFile");

/// Only the command-line tools read the push's files, and their messages stay English:
/// not marked for translation.
constexpr const char* kCredentialNotOwn = "The push credential file %1 is not yours alone: %2; %3";

/// The headers a push sets itself.
constexpr std::array<const char*, 7> kOwnHeaders = {"authorization",
                                                    "content-encoding",
                                                    "content-length",
                                                    "content-type",
                                                    "host",
                                                    "user-agent",
                                                    "x-prometheus-remote-write-version"};

bool loopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host == QLatin1String("::1")) {
        return true;
    }
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts.front() != QLatin1String("127")) {
        return false;
    }
    for (const QString& part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        if (!number || value < 0 || value > 255) {
            return false;
        }
    }
    return true;
}

bool tokenChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           QStringLiteral("!#$%&'*+-.^_`|~").contains(c);
}

std::filesystem::path native(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

std::optional<std::string> pushUrlProblem(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    const std::string shown = " (not \"" + url.toStdString() + "\")";
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        return "the remote-write URL must be an https URL with a host, such as "
               "https://HOST/api/v1/write" +
               shown;
    }
    if (scheme == QLatin1String("http") && !loopback(parsed.host())) {
        return "plain http sends the samples and the credential unencrypted: it is only for "
               "a receiver on this PC (localhost, 127.0.0.1, ::1); use https" +
               shown;
    }
    return std::nullopt;
}

std::optional<std::string> pushHeaderProblem(const QString& header) {
    const qsizetype colon = header.indexOf(u'=');
    const QString name = header.left(colon).trimmed();
    if (colon <= 0 || name.isEmpty() || !std::all_of(name.begin(), name.end(), tokenChar)) {
        return "a header is NAME=VALUE with a NAME of letters, digits and -, such as "
               "X-Scope-OrgID=shop-17 (not \"" +
               header.toStdString() + "\")";
    }
    for (const char* own : kOwnHeaders) {
        if (name.compare(QLatin1String(own), Qt::CaseInsensitive) == 0) {
            return "the header " + name.toStdString() +
                   " is the push's own (the credential goes in with --user or as a bearer "
                   "token)";
        }
    }
    const QString value = header.mid(colon + 1);
    if (std::any_of(value.begin(), value.end(),
                    [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; })) {
        return "the value of the header " + name.toStdString() +
               " holds a line break or a control character";
    }
    return std::nullopt;
}

std::optional<PushSettings> readPushSettings() {
    const QString path = settingsFilePath();
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    refuseUnlessOwn(path, kSettingsFileNotOwn);
    SettingsFileReader reader(path);
    QSettings& file = reader.settings();
    file.beginGroup(kGroup);
    PushSettings settings;
    settings.url = file.value(kUrl).toString();
    settings.shop = file.value(kShop).toString();
    settings.user = file.value(kUser).toString();
    settings.headers = file.value(kHeaders).toStringList();
    settings.caFile = file.value(kCa).toString();
    file.endGroup();
    if (file.status() != QSettings::NoError) {
        throw unreadableSettingsFile(path);
    }
    if (settings.url.isEmpty()) {
        return std::nullopt;
    }
    const auto refuse = [&](const std::string& why) {
        return Error("The setting RemoteWrite in " + path.toStdString() + " is refused: " + why);
    };
    if (const auto problem = pushUrlProblem(settings.url)) {
        throw refuse(*problem);
    }
    for (const QString& header : settings.headers) {
        if (const auto problem = pushHeaderProblem(header)) {
            throw refuse(*problem);
        }
    }
    if (settings.shop.trimmed().isEmpty()) {
        throw refuse("it names no shop (Shop)");
    }
    return settings;
}

void writePushSettings(const std::optional<PushSettings>& settings) {
    const PushSettings none;
    const PushSettings& values = settings ? *settings : none;
    changeSettingsFile([&](IniText& text) {
        text.set(kGroup, kUrl, iniString(values.url));
        text.set(kGroup, kShop, iniString(values.shop));
        text.set(kGroup, kUser, iniString(values.user));
        text.set(kGroup, kHeaders, iniStringList(values.headers));
        text.set(kGroup, kCa, iniString(values.caFile));
    });
}

QString pushCredentialPath() {
    return QFileInfo(settingsFilePath()).absolutePath() + QStringLiteral("/remote-write.secret");
}

std::optional<Secret> readPushCredential() {
    const QString path = pushCredentialPath();
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    refuseUnlessOwn(path, kCredentialNotOwn);
    // A FIFO would block the reader, a device or a folder is no credential.
    if (const QFileInfo info(path); !info.isFile() || info.isSymLink()) {
        throw Error("The push credential file " + path.toStdString() +
                    " is not a file: remove it, then run fdlink-setup remote-write");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error("The push credential file " + path.toStdString() +
                    " cannot be read: " + file.errorString().toStdString());
    }
    QByteArray bytes = file.readAll();
    Secret credential(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    bytes.fill('\0');
    return credential;
}

void writePushCredential(const Secret* credential) {
    const QString path = pushCredentialPath();
    if (credential == nullptr) {
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            throw Error("Cannot remove the push credential file " + path.toStdString());
        }
        return;
    }
    refuseUnlessOwn(path, kCredentialNotOwn);
    writeWholeFile(native(path), credential->view(), Readers::Owner);
}

} // namespace fd

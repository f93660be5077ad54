/*
 * Keeps the target of a metrics push in the settings file and its credential in a file beside it.
 * The check functions return a message or nothing, and readPushSettings throws the first message,
 * so values edited by hand are checked at each read. A credential goes out through
 * pushCredentialFile and writePushCredentialFile and comes back through readPushCredentialFor,
 * which reads, parses and compares its URL and user with the settings. The two files are written
 * by separate calls, and that comparison catches a pair that does not match.
 */
#include "store/push_settings.h"

#include "core/error.h"
#include "platform/own_file.h"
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

// These names are the form on disk. If Url were renamed, an existing file would read as having an
// empty URL, and the push would be off without an error.
const QString kGroup = QStringLiteral("RemoteWrite");
const QString kUrl = QStringLiteral("Url");
const QString kShop = QStringLiteral("Shop");
const QString kUser = QStringLiteral("User");
const QString kHeaders = QStringLiteral("Headers");
const QString kCa = QStringLiteral("CaFile");

/// The first line of the credential's file of this version; a file without it is one of the
/// version before, the secret's bytes alone.
constexpr std::string_view kCredentialMark = "fdlink-push-credential ";
constexpr std::string_view kCredentialVersion = "1";

/// The largest credential's file read: a password, a token and a few headers.
constexpr qint64 kCredentialLimit = 64 * 1024;

/// The headers a push sets itself.
constexpr std::array<const char*, 7> kOwnHeaders = {"authorization",
                                                    "content-encoding",
                                                    "content-length",
                                                    "content-type",
                                                    "host",
                                                    "user-agent",
                                                    "x-prometheus-remote-write-version"};

/// HTTP's own headers, which frame the request or run its connection and the proxy's: the
/// HTTP client sets them, and one set beside it would make the receiver misread the
/// request. Proxy-* are all of them.
constexpr std::array<const char*, 8> kFramingHeaders = {
    "transfer-encoding", "te",     "connection", "keep-alive",
    "upgrade",           "expect", "trailer",    "http2-settings"};

bool loopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host == QLatin1String("::1")) {
        return true;
    }
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts.front() != QLatin1String("127")) {
        return false;
    }
    // A host name such as 127.0.0.example also has four parts and begins with 127; toInt fails on
    // its last part, so it is refused.
    for (const QString& part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        if (!number || value < 0 || value > 255) {
            return false;
        }
    }
    return true;
}

// Written as ASCII ranges because QChar's own letter test would accept é too. std::all_of is true
// for an empty name, so callers test for that themselves.
bool tokenChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           QStringLiteral("!#$%&'*+-.^_`|~").contains(c);
}

std::filesystem::path native(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

/// Where the user information of url would end: at its last '@' before any query or
/// fragment; -1 when there is none after the scheme.
qsizetype userInfoEnd(const QString& url) {
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = url.size();
    // An '@' in a query or fragment is ordinary text, so the search ends at the first '?' or '#'.
    // A '/' does not end it, so an '@' in the path counts.
    for (qsizetype i = start; i < url.size(); ++i) {
        if (url[i] == u'?' || url[i] == u'#') {
            end = i;
            break;
        }
    }
    const qsizetype at = url.left(end).lastIndexOf(u'@');
    return at >= start ? at : -1;
}

std::string describe(const QString& url, const QString& user) {
    return urlWithoutUserInfo(url).toStdString() +
           (user.isEmpty() ? std::string() : " as the user " + user.toStdString());
}

} // namespace

QString urlWithoutUserInfo(const QString& url) {
    // Also a password holding a '/', which ends the authority early: anything up to the last
    // '@' goes.
    const qsizetype at = userInfoEnd(url);
    if (at < 0) {
        return url;
    }
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    return url.left(scheme < 0 ? 0 : scheme + 3) + url.mid(at + 1);
}

std::optional<std::string> pushUrlProblem(const QString& url) {
    // StrictMode makes a malformed URL invalid. The tolerant default would repair some, and the
    // URL checked would differ from the string that is stored.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    const std::string shown = " (not \"" + urlWithoutUserInfo(url).toStdString() + "\")";
    if (parsed.isValid() && (!parsed.userInfo().isEmpty() || userInfoEnd(url) >= 0)) {
        return "the URL holds a user name or password, which would show wherever the URL is "
               "shown: give it without them, the user with --user and the password when "
               "asked (or with --stdin)" +
               shown;
    }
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

std::optional<std::string> pushHeaderNameProblem(const QString& name) {
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), tokenChar)) {
        return "a header's NAME is of letters, digits and -, such as X-Scope-OrgID (not \"" +
               name.toStdString() + "\")";
    }
    for (const char* own : kOwnHeaders) {
        if (name.compare(QLatin1String(own), Qt::CaseInsensitive) == 0) {
            return "the header " + name.toStdString() +
                   " is the push's own (the credential goes in with --user or as a bearer "
                   "token)";
        }
    }
    // The prefix covers the whole family, such as Proxy-Authorization. The other names are
    // compared whole, so TE is refused and Tenant is not.
    const bool framing =
        name.startsWith(QLatin1String("proxy-"), Qt::CaseInsensitive) ||
        std::any_of(kFramingHeaders.begin(), kFramingHeaders.end(), [&](const char* header) {
            return name.compare(QLatin1String(header), Qt::CaseInsensitive) == 0;
        });
    if (framing) {
        return "the header " + name.toStdString() +
               " is one of HTTP's own for the request's framing or its connection, which the "
               "push's HTTP client sets: the receiver would misread the request";
    }
    return std::nullopt;
}

std::optional<std::string> pushHeaderValueProblem(const QString& name, std::string_view value) {
    // Where char is signed, the UTF-8 bytes of é (0xC3 0xA9) are negative and would count as below
    // 0x20 without the cast. A tab is refused too; an empty value passes.
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return "the value of the header " + name.toStdString() +
               " holds a line break or a control character";
    }
    return std::nullopt;
}

std::optional<std::string> pushHeaderProblem(const QString& header) {
    // Splits at the first '=', so X-Key=a=b has the value a=b. Without one the index is -1, and
    // left(-1) gives the whole text as the name.
    const qsizetype equals = header.indexOf(u'=');
    const QString name = header.left(equals).trimmed();
    // Has to come before the general test below, which would also catch a proper name without '='
    // but could not suggest --secret-header.
    if (equals < 0 && !name.isEmpty() && std::all_of(name.begin(), name.end(), tokenChar)) {
        return "a header is NAME=VALUE (not \"" + header.toStdString() +
               "\"); for a value kept secret, --secret-header " + name.toStdString() +
               " asks for it";
    }
    if (equals <= 0 || name.isEmpty() || !std::all_of(name.begin(), name.end(), tokenChar)) {
        return "a header is NAME=VALUE with a NAME of letters, digits and -, such as "
               "X-Scope-OrgID=shop-17 (not \"" +
               header.toStdString() + "\")";
    }
    if (auto problem = pushHeaderNameProblem(name)) {
        return problem;
    }
    return pushHeaderValueProblem(name, header.mid(equals + 1).toStdString());
}

std::optional<std::string> pushUserProblem(const QString& user) {
    // Basic authentication joins user and password with ':', so the user a:b would arrive as a,
    // with b as the start of the password. An empty user passes.
    if (user.contains(u':')) {
        return "the user of basic authentication can hold no ':', which would end the user's "
               "name there (--user " +
               user.toStdString() + ")";
    }
    if (std::any_of(user.begin(), user.end(),
                    [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; })) {
        return "the user (--user) holds a line break or a control character";
    }
    return std::nullopt;
}

std::optional<PushSettings> readPushSettings() {
    const QString path = settingsFilePath();
    PushSettings settings;
    const bool there = readSettingsFile(path, kSettingsFile, [&](QSettings& file) {
        file.beginGroup(kGroup);
        settings.url = file.value(kUrl).toString();
        settings.shop = file.value(kShop).toString();
        settings.user = file.value(kUser).toString();
        settings.headers = file.value(kHeaders).toStringList();
        settings.caFile = file.value(kCa).toString();
        file.endGroup();
    });
    // An empty URL means the push is off, so this comes before the checks: whatever the other keys
    // hold then raises no error.
    if (!there || settings.url.isEmpty()) {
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
    if (const auto problem = pushUserProblem(settings.user)) {
        throw refuse(*problem);
    }
    if (settings.shop.trimmed().isEmpty()) {
        throw refuse("it names no shop (Shop)");
    }
    return settings;
}

void writePushSettings(const std::optional<PushSettings>& settings) {
    // Turning the push off sets all five keys from these empty values, and readPushSettings takes
    // the empty URL as off. It must live as long as values, which may refer to it.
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

// The kind of file is checked before the opening, since opening a FIFO could already block. The
// caller owns the returned bytes and has to wipe them when they are secret.
QByteArray readPushFile(const QString& path, const std::string& what, qint64 limit,
                        bool systemToo) {
    const std::string named = what + " " + path.toStdString();
    const QFileInfo info(path);
    if (!info.exists()) {
        throw Error(named + " cannot be read: there is no such file");
    }
    // A FIFO would hold the reader, a device could be read without end, a folder is none.
    if (!info.isFile()) {
        throw Error(named + " is not a file (a FIFO, a device or a folder)");
    }
    if (const std::optional<NotOwnFile> found = notOwnFile(native(path))) {
        // With systemToo, a file of owner id 0 passes when neither group nor others may write it:
        // mode 0644 passes, 0664 does not.
        const bool system =
            systemToo && info.ownerId() == 0 &&
            !(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
        if (!system) {
            throw Error(named + " is not yours alone: " + found->why + "; " + found->fix);
        }
    }
    // Uses MiB only when the limit divides evenly: 2097152 gives 2 MiB, 65536 gives 64 KiB.
    const std::string tooLarge =
        named + " is larger than " +
        (limit % (1024 * 1024) == 0 ? std::to_string(limit / (1024 * 1024)) + " MiB"
                                    : std::to_string(limit / 1024) + " KiB");
    if (info.size() > limit) {
        throw Error(tooLarge);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(named + " cannot be read: " + file.errorString().toStdString());
    }
    // Asks for one byte more than allowed: the file may have grown since its size was read, and a
    // cut text would otherwise pass for the whole.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit) {
        bytes.fill('\0');
        throw Error(tooLarge);
    }
    return bytes;
}

std::optional<Secret> readPushCredentialFile() {
    const QString path = pushCredentialPath();
    // exists() follows links and is false when the target is gone. Asking isSymLink() too sends
    // such a link to the refusal below instead of reporting no credential.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        return std::nullopt;
    }
    if (QFileInfo(path).isSymLink()) {
        throw Error("The push credential file " + path.toStdString() +
                    " is not a file (a symbolic link): remove it, then run fdlink-setup "
                    "remote-write");
    }
    QByteArray bytes = readPushFile(path, "The push credential file", kCredentialLimit, false);
    Secret credential(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Secret made its own copy, so this buffer is zeroed before its memory is freed.
    bytes.fill('\0');
    return credential;
}

Secret pushCredentialFile(const PushCredential& credential) {
    std::string text;
    // Base64 holds no blanks or line breaks, so any secret stays within its line and field: pw
    // becomes cHc=. fromRawData reads the caller's bytes without a copy, and the encoded text is
    // zeroed because it reveals the secret.
    const auto base64 = [&](std::string_view bytes) {
        QByteArray encoded =
            QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
        text.append(encoded.constData(), static_cast<std::size_t>(encoded.size()));
        encoded.fill('\0');
    };
    text.reserve(256 + 2 * credential.secret.size());
    text += std::string(kCredentialMark) + std::string(kCredentialVersion) + "\n";
    text += "url " + credential.url.toStdString() + "\n";
    if (!credential.user.isEmpty()) {
        text += "user " + credential.user.toStdString() + "\n";
    }
    text += "secret ";
    base64(credential.secret.view());
    text += "\n";
    for (const auto& [name, value] : credential.headers) {
        text += "header " + name.toStdString() + " ";
        base64(value.view());
        text += "\n";
    }
    return Secret::take(text);
}

PushCredential parsePushCredential(std::string_view bytes, const QString& path) {
    PushCredential credential;
    // Text without the mark is taken whole as the secret, a closing line break included. URL and
    // user stay empty, and the flag makes readPushCredentialFor skip comparing them.
    if (!bytes.starts_with(kCredentialMark)) {
        credential.secret = Secret(bytes);
        credential.fromOlderVersion = true;
        return credential;
    }
    const std::string named = "The push credential file " + path.toStdString();
    const auto broken = [&](const std::string& why) {
        return Error(named + " " + why + ": run fdlink-setup remote-write again");
    };
    const auto decoded = [&](std::string_view base64) {
        // With this option a wrong character is an error; by default it would be skipped and a
        // different secret would result.
        auto result = QByteArray::fromBase64Encoding(
            QByteArray(base64.data(), static_cast<qsizetype>(base64.size())),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!result) {
            throw broken("holds a value that is not base64");
        }
        QByteArray& bytes = result.decoded;
        Secret secret(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        bytes.fill('\0');
        return secret;
    };
    bool first = true;
    // A flag rather than a test of the size, since a secret line with an empty value is accepted.
    bool hasSecret = false;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        // pushCredentialFile ends every line with a line break, so a rest without one means the
        // file was cut short, perhaps inside a value.
        if (end == std::string_view::npos) {
            throw broken("ends in the middle of a line");
        }
        const std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        if (first) {
            first = false;
            // Within range: the text begins with the mark, which holds no line break, so the first
            // line is at least that long.
            const std::string_view version = line.substr(kCredentialMark.size());
            if (version != kCredentialVersion) {
                throw Error(named + " was written by a newer version (its form " +
                            std::string(version) +
                            "): run this version's fdlink-setup remote-write again");
            }
            continue;
        }
        // The line "header X-Key YWJj" gives the key header and the value "X-Key YWJj", split
        // again below into X-Key and the bytes abc. Without a blank the whole line is the key and
        // the value is empty.
        const std::size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string_view value =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        const auto utf8 = [](std::string_view text) {
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        };
        if (key == "url") {
            credential.url = utf8(value);
        } else if (key == "user") {
            credential.user = utf8(value);
        } else if (key == "secret") {
            credential.secret = decoded(value);
            hasSecret = true;
        } else if (key == "header") {
            const std::size_t gap = value.find(' ');
            if (gap == std::string_view::npos) {
                throw broken("holds a header without a value");
            }
            credential.headers.emplace_back(utf8(value.substr(0, gap)),
                                            decoded(value.substr(gap + 1)));
        } else {
            // An unknown key or an empty line is refused, so a field is not dropped without
            // notice.
            throw broken("holds a line this version does not read (" + std::string(key) + ")");
        }
    }
    // Catches a file cut between lines, such as one that stops after its URL. A missing user is no
    // error: it means a bearer token.
    if (credential.url.isEmpty() || !hasSecret) {
        throw broken("names no receiver or holds no secret");
    }
    return credential;
}

std::optional<PushCredential> readPushCredentialFor(const PushSettings& settings,
                                                    const std::string& again) {
    const std::optional<Secret> bytes = readPushCredentialFile();
    if (!bytes) {
        return std::nullopt;
    }
    PushCredential credential = parsePushCredential(bytes->view(), pushCredentialPath());
    // The URLs are compared as exact text, so a '/' added at the end in the settings counts as
    // another receiver. The older form carries nothing to compare.
    if (!credential.fromOlderVersion &&
        (credential.url != settings.url || credential.user != settings.user)) {
        throw Error("The push credential file " + pushCredentialPath().toStdString() +
                    " was given for " + describe(credential.url, credential.user) + ", not for " +
                    describe(settings.url, settings.user) + ": " + again);
    }
    return credential;
}

void writePushCredentialFile(const Secret* bytes) {
    const QString path = pushCredentialPath();
    if (bytes == nullptr) {
        // A file that is already gone counts as removed. isSymLink() adds links without a target,
        // which exists() misses.
        if ((QFileInfo::exists(path) || QFileInfo(path).isSymLink()) && !QFile::remove(path)) {
            throw Error("Cannot remove the push credential file " + path.toStdString());
        }
        return;
    }
    if (const std::optional<NotOwnFile> found = notOwnFile(native(path))) {
        throw Error("The push credential file " + path.toStdString() +
                    " is not yours alone: " + found->why + "; " + found->fix);
    }
    writeWholeFile(native(path), bytes->view(), Readers::Owner);
}

} // namespace fd

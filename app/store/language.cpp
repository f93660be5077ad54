#include "store/language.h"

#include "store/ini_text.h"
#include "store/settings_file.h"

#include <QFile>
#include <QFileInfo>

namespace fd {

namespace {

const QString kLanguageKey = QStringLiteral("Language");

} // namespace

std::string LanguageSetting::describe() const {
    const std::string code(languageCode(chosen()));
    if (notUnderstood) {
        return code + " (the value \"" + notUnderstood->toStdString() +
               "\" is not understood: only " + listedLanguageCodes() + ")";
    }
    return language ? code : code + " (not set: the default)";
}

LanguageSetting languageSetting() {
    // The file's bytes, not QSettings: QSettings keeps what it read of a file for the rest of
    // the process and reads it again only when its size or time of change differs, so that a
    // file rewritten within the same moment at the same size would give the old value.
    LanguageSetting result;
    const QString path = settingsFilePath();
    if (!QFileInfo::exists(path)) {
        return result;
    }
    refuseUnlessOwn(path, kSettingsFileNotOwn);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw unreadableSettingsFile(path);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw unreadableSettingsFile(path);
    }
    if (const std::optional<QByteArray> value = IniText(bytes).value({}, kLanguageKey)) {
        result.language = languageOfCode(value->toStdString());
        if (!result.language) {
            result.notUnderstood = QString::fromUtf8(*value);
        }
    }
    return result;
}

void writeLanguageSetting(Language language) {
    changeSettingsFile([&](IniText& text) { setLanguage(text, language); });
}

// Changes only the text in memory; the empty group puts the key at the top level.
void setLanguage(IniText& text, Language language) {
    const std::string_view code = languageCode(language);
    text.set({}, kLanguageKey,
             iniString(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()))));
}

} // namespace fd

#include "store/language.h"

#include "store/ini_text.h"
#include "store/settings_file.h"

#include <QFile>
#include <QFileInfo>

namespace fd {

namespace {

const QString kLanguageKey = QStringLiteral("Language");

/// items as a list in a sentence: "a", "a or b", "a, b or c".
template <typename Item> std::string listed(Item item) {
    std::string out;
    const std::size_t count = std::size(kLanguages);
    for (std::size_t i = 0; i < count; ++i) {
        out += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + item(kLanguages[i]);
    }
    return out;
}

void replaceAll(std::string& text, std::string_view what, const std::string& by) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + by.size())) {
        text.replace(at, what.size(), by);
    }
}

} // namespace

std::string_view languageCode(Language language) {
    return language.row().code;
}

std::optional<Language> languageOfCode(std::string_view code) {
    std::optional<Language> found;
    forEachLanguage([&](Language language) {
        if (code == languageCode(language)) {
            found = language;
        }
    });
    return found;
}

std::string languageCodes(std::string_view separator) {
    std::string out;
    for (const LanguageRow& row : kLanguages) {
        out += (out.empty() ? "" : std::string(separator)) + std::string(row.code);
    }
    return out;
}

std::string listedLanguageCodes() {
    return listed([](const LanguageRow& row) { return std::string(row.code); });
}

std::string withLanguages(std::string_view text) {
    std::string out(text);
    replaceAll(out, "{lang-codes}", languageCodes("|"));
    replaceAll(out, "{lang-names}", listed([](const LanguageRow& row) {
                   return std::string(row.code) + " (" + std::string(row.englishName) + ")";
               }));
    return out;
}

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

void setLanguage(IniText& text, Language language) {
    const std::string_view code = languageCode(language);
    text.set({}, kLanguageKey,
             iniString(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()))));
}

} // namespace fd

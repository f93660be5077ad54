#include "store/language.h"

#include "store/ini_text.h"
#include "store/settings_file.h"

#include <vector>

namespace fd {

namespace {

const QString kLanguageKey = QStringLiteral("Language");

} // namespace

std::string_view languageCode(Language language) {
    return language == Language::English ? "en" : "bg";
}

std::optional<Language> languageOfCode(std::string_view code) {
    for (const Language language : {Language::Bulgarian, Language::English}) {
        if (code == languageCode(language)) {
            return language;
        }
    }
    return std::nullopt;
}

std::vector<std::string> languageCodes() {
    return {std::string(languageCode(Language::English)),
            std::string(languageCode(Language::Bulgarian))};
}

std::string LanguageSetting::describe() const {
    const std::string code(languageCode(chosen()));
    if (notUnderstood) {
        return code + " (the value \"" + notUnderstood->toStdString() +
               "\" is not understood: only bg or en)";
    }
    return language ? code : code + " (not set: the default)";
}

LanguageSetting languageSetting() {
    LanguageSetting result;
    if (const std::optional<QString> value = settingsFileValue(kLanguageKey)) {
        result.language = languageOfCode(value->toStdString());
        if (!result.language) {
            result.notUnderstood = *value;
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

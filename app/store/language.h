// The language of the windows: Language in the settings file.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fd {

class IniText;

/// The languages the windows speak. Bulgarian is the default, whatever the system's.
enum class Language { Bulgarian, English };

inline constexpr Language kDefaultLanguage = Language::Bulgarian;

/// The code that the setting, fdlink-setup language and --lang take: "bg", "en".
std::string_view languageCode(Language language);
/// The codes of every language, as --lang lists them: "en", "bg".
std::vector<std::string> languageCodes();
/// The language of a code; nothing for any other text.
std::optional<Language> languageOfCode(std::string_view code);

/// Language in the settings file, as it is written there.
struct LanguageSetting {
    /// Nothing when it is not set, or set to no language's code.
    std::optional<Language> language;
    /// The value as written, when it is no language's code.
    std::optional<QString> notUnderstood;

    /// What the windows use: the language set, else the default.
    Language chosen() const { return language.value_or(kDefaultLanguage); }
    /// "en"; "bg (not set: the default)"; "bg (the value "de" is not understood: only bg
    /// or en)".
    std::string describe() const;
};

/// Throws fd::Error when the file exists and cannot be read, or is not the user's own.
LanguageSetting languageSetting();

/// Sets Language, creating the folder when needed and keeping every other line of the file.
/// Throws fd::Error when that fails; the file is then as it was.
void writeLanguageSetting(Language language);

/// Sets Language in the text of the settings file, for a change of it that sets more
/// (fd::changeSettingsFile).
void setLanguage(IniText& text, Language language);

} // namespace fd

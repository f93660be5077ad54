// The languages of the windows, each described once, and Language in the settings file.
#pragma once

#include <QString>
#include <cstddef>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fd {

class IniText;

/// A language the windows speak.
struct LanguageRow {
    /// What the setting Language, fdlink-setup language and --lang take: "bg".
    std::string_view code;
    /// Its own name, as the setup window offers it whatever the window speaks (UTF-8).
    std::string_view ownName;
    /// Its name in English, as the command-line tools say it.
    std::string_view englishName;
    /// Its locale, as QLocale takes it: "bg_BG".
    std::string_view locale;
    /// The form of a date and time in the windows, as QLocale::toString takes it.
    std::string_view dateForm;
    /// Our catalogue, embedded by the build from translations/fdlink_CODE.ts.
    std::string_view catalogue;
    /// Qt's own catalogue (the standard buttons, a text field's menu), embedded by the build
    /// from Qt's qtbase_CODE.qm; empty: none (English, the code's language).
    std::string_view qtCatalogue;
};

/// The languages of the windows, in the order the setup window offers them. The build makes
/// a catalogue of each translations/fdlink_CODE.ts and embeds it, with Qt's own where Qt has
/// one; a test checks that the two agree. A new language is a row here and its .ts file.
inline constexpr LanguageRow kLanguages[] = {
    {"bg", "Български", "Bulgarian", "bg_BG", "dd.MM.yyyy HH:mm", ":/i18n/fdlink_bg.qm",
     ":/i18n/qtbase_bg.qm"},
    {"en", "English", "English", "en_GB", "d MMM yyyy HH:mm", ":/i18n/fdlink_en.qm", ""},
};

/// One of the languages of kLanguages. Those the code chooses by name are named here.
class Language {
public:
    static const Language Bulgarian;
    /// The language of the texts in the code.
    static const Language English;

    /// The language of a row of kLanguages.
    static constexpr Language ofRow(std::size_t index) {
        if (index >= std::size(kLanguages)) {
            throw std::out_of_range("no such row of the languages");
        }
        return Language(index);
    }

    const LanguageRow& row() const { return kLanguages[index_]; }

    friend constexpr bool operator==(Language, Language) = default;

private:
    constexpr explicit Language(std::size_t index) : index_(index) {}

    /// The row of code; it fails to compile for a code the table does not have.
    static constexpr std::size_t rowOf(std::string_view code) {
        for (std::size_t i = 0; i < std::size(kLanguages); ++i) {
            if (kLanguages[i].code == code) {
                return i;
            }
        }
        throw std::logic_error("no such language");
    }

    std::size_t index_;
};

inline constexpr Language Language::Bulgarian{rowOf("bg")};
inline constexpr Language Language::English{rowOf("en")};

/// Bulgarian, whatever the system's language.
inline constexpr Language kDefaultLanguage = Language::Bulgarian;

/// Every language, in the table's order.
template <typename Visit> void forEachLanguage(Visit&& visit) {
    for (std::size_t i = 0; i < std::size(kLanguages); ++i) {
        visit(Language::ofRow(i));
    }
}

/// The code that the setting, fdlink-setup language and --lang take: "bg", "en".
std::string_view languageCode(Language language);
/// The language of a code; nothing for any other text.
std::optional<Language> languageOfCode(std::string_view code);

/// Every language's code, in the table's order, between separator: "bg|en".
std::string languageCodes(std::string_view separator);
/// Every language's code as a list in a sentence: "bg or en", "bg, en or de".
std::string listedLanguageCodes();

/// A usage text with "{lang-codes}" replaced by languageCodes("|") and "{lang-names}" by each
/// code with its English name, as a list: "bg (Bulgarian) or en (English)".
std::string withLanguages(std::string_view text);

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

/// Reads the file itself each time, so that a change of it made since is always seen.
/// Throws fd::Error when the file exists and cannot be read, or is not the user's own.
LanguageSetting languageSetting();

/// Sets Language, creating the folder when needed and keeping every other line of the file.
/// Throws fd::Error when that fails; the file is then as it was.
void writeLanguageSetting(Language language);

/// Sets Language in the text of the settings file, for a change of it that sets more
/// (fd::changeSettingsFile).
void setLanguage(IniText& text, Language language);

} // namespace fd

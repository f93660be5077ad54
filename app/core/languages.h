// The languages of the windows, each described once. The setup window's choice, --lang's
// values, the programs' usage texts, fdlink-setup language, the catalogues and the form of
// dates all take them from this table, in its order.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fd {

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
inline std::string_view languageCode(Language language) {
    return language.row().code;
}

/// The language of a code; nothing for any other text.
inline std::optional<Language> languageOfCode(std::string_view code) {
    for (std::size_t i = 0; i < std::size(kLanguages); ++i) {
        if (kLanguages[i].code == code) {
            return Language::ofRow(i);
        }
    }
    return std::nullopt;
}

/// Every language's code, in the table's order, between separator: "bg|en".
inline std::string languageCodes(std::string_view separator) {
    std::string out;
    for (const LanguageRow& row : kLanguages) {
        out += (out.empty() ? "" : std::string(separator)) + std::string(row.code);
    }
    return out;
}

/// Each language as item makes it, in the table's order, as a list in a sentence: "a",
/// "a or b", "a, b or c".
template <typename Item> std::string listedLanguages(Item item) {
    std::string out;
    const std::size_t count = std::size(kLanguages);
    for (std::size_t i = 0; i < count; ++i) {
        out += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + item(kLanguages[i]);
    }
    return out;
}

/// Every language's code as a list in a sentence: "bg or en", "bg, en or de".
inline std::string listedLanguageCodes() {
    return listedLanguages([](const LanguageRow& row) { return std::string(row.code); });
}

/// A usage text with "{lang-codes}" replaced by languageCodes("|") and "{lang-names}" by each
/// code with its English name, as a list: "bg (Bulgarian) or en (English)".
inline std::string withLanguages(std::string_view text) {
    const auto replaceAll = [](std::string& in, std::string_view what, const std::string& by) {
        for (std::size_t at = in.find(what); at != std::string::npos;
             at = in.find(what, at + by.size())) {
            in.replace(at, what.size(), by);
        }
    };
    std::string out(text);
    replaceAll(out, "{lang-codes}", languageCodes("|"));
    replaceAll(out, "{lang-names}", listedLanguages([](const LanguageRow& row) {
                   return std::string(row.code) + " (" + std::string(row.englishName) + ")";
               }));
    return out;
}

} // namespace fd

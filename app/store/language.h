// Language in the settings file: the language of the windows.
#pragma once

#include "core/languages.h"

#include <QString>
#include <optional>
#include <string>

namespace fd {

class IniText;

/// Language in the settings file, as it is written there.
struct LanguageSetting {
    /// Nothing when it is not set, or set to no language's code.
    std::optional<Language> language;
    /// The value as written, when it is no language's code.
    std::optional<QString> notUnderstood;

    /// What the windows use: the language set, else the default.
    Language chosen() const { return language.value_or(kDefaultLanguage); }
    /// "en"; "bg (not set: the default)"; "bg (the value "xx" is not understood: only bg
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

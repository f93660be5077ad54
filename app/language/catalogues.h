// The catalogues embedded in the windowed programs, and which language a run installs.
#pragma once

#include "store/language.h"

#include <optional>
#include <string>
#include <string_view>

namespace fd::lang {

/// Installs the catalogues of language, ours and Qt's own (the standard buttons, a text
/// field's menu), both embedded in the program, in place of those installed before, and
/// its locale: those of its row of fd::kLanguages. English is the language of the texts in
/// the code: it needs only the forms of a count.
void install(Language language);

/// The codes --lang takes, as fd::cli::Option's choices: "bg|en".
std::string_view codes();

/// A windowed program's --help with the languages in it (fd::withLanguages): "{lang-codes}"
/// as "bg|en", "{lang-names}" as "bg (Bulgarian) or en (English)".
std::string usageText(std::string_view text);

/// For a windowed program once its QApplication exists: installs the language of this run,
/// the code given on its command line (--lang, checked before Qt started), else the setting
/// Language, else the default (Bulgarian, whatever the system's language). A settings file
/// that cannot be read gives the default; the program's start-up reports the file itself.
void startRun(const std::optional<std::string>& commandLineCode);

/// Once a setup window has written the setting: the windows that follow speak it, unless
/// this run's language came from the command line.
void followSetting();

} // namespace fd::lang

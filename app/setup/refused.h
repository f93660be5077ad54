#pragma once

#include "cli/refused.h"

#include <QString>
#include <QtGlobal>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fd::setup {

/// The one refusal of the programs (see cli/refused.h), as the setup's steps name it.
using Field = fd::cli::Field;
using Refused = fd::cli::Refused;

// What the steps advise when they fail, before "then" and how the caller says "again":
// English, marked for Qt's translation tools; advice() gives them in the program's language.
inline constexpr const char* kCredentialStoreAdvice = QT_TRANSLATE_NOOP(
    "fd::setup", "unlock the credential store (or log in to a desktop session that has one)");
inline constexpr const char* kSettingsNext =
    QT_TRANSLATE_NOOP("fd::setup", "check that the settings folder is writable and has room");
inline constexpr const char* kDatabaseFolderNext =
    QT_TRANSLATE_NOOP("fd::setup", "check that the database's folder is writable and has room");
inline constexpr const char* kDatabaseNext =
    QT_TRANSLATE_NOOP("fd::setup", "check that the database file is writable and has room");

/// One of the pieces of advice above, in the program's language (English where no catalogue
/// is installed, as in fdlink-setup).
std::string advice(const char* next);

/// The refusal of a run that stopped: "REASON; nothing was changed: NEXT, then AGAIN", or
/// with what could not be put back, "REASON; could not put back A, B: NEXT, then AGAIN". A
/// note goes in brackets after that ("(found an unfinished setup …)"). Every part is in the
/// program's language already; so is the whole.
Refused stopped(std::string_view reason, std::string_view next, std::string_view again,
                const std::vector<std::string>& left = {}, std::string_view note = {},
                Field field = Field::None);

} // namespace fd::setup

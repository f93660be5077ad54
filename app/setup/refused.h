#pragma once

#include <QString>
#include <QtGlobal>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fd::setup {

/// The part of the setup a refusal concerns, so that a window can show it beside its field.
enum class Field {
    None,
    Database,
    MonitorUrl,
    DatabasePassword,
    ServiceAccessCode,
    LoginPassword,
};

/// A step that was refused or failed. what() is one line, in the program's language: what
/// went wrong and what to do. It never holds a secret. "{prog}" in it stands for the
/// program's name as started.
class Refused : public std::runtime_error {
public:
    explicit Refused(const std::string& reason, Field field = Field::None)
        : std::runtime_error(reason), field_(field) {}

    Field field() const noexcept { return field_; }

private:
    Field field_;
};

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

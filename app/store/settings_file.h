// The settings file itself: where it is, whether it may be read, and changing it whole.
#pragma once

#include "core/error.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <string_view>

class QSettings;

namespace fd {

class IniText;

/// Absolute path of "app.ini" in the per-user settings folder (fd::userSettingsFolder).
QString settingsFilePath();

/// The message of refuseUnlessOwn for the settings file: the file (%1), why (%2) and what to
/// do (%3). English, marked for Qt's translation tools.
inline constexpr const char* kSettingsFileNotOwn =
    QT_TRANSLATE_NOOP("fd::store", "The settings file %1 is not yours alone: %2; %3");

/// Throws fd::Error when a file is there that is not the user's alone to change (see
/// fd::notOwnFile), with the message refused (such as kSettingsFileNotOwn, in the context
/// "fd::store") in the program's language: the file, why and what to do. Such a file is
/// never read: another user could have put or changed it to steer the programs.
void refuseUnlessOwn(const QString& path, const char* refused);

/// Throws fd::Error when the settings file is a symbolic link: a change writes the file
/// whole and renames it into place, which would replace the link rather than change the
/// file it points to, so it is refused before anything is written. The message names the
/// link and what it points to, and what to do.
void refuseLinkedSettingsFile(const QString& path);

/// A setting's or a secret's name (DatabasePath, MonitorServerUrl, DatabasePassword,
/// ServiceAccessCode, DatabasePasswordPending) as the messages give it: the name itself in
/// English, as app.ini and the credential store have it; what it is in another language.
QString settingName(std::string_view name);

/// A value of the settings file as written (one with a comma, which QSettings reads as a
/// list, joined again); nothing when the file or the key is missing. Throws fd::Error when
/// the file is not the user's alone (refuseUnlessOwn) or cannot be read.
std::optional<QString> settingsFileValue(const QString& key);

/// "The settings file PATH cannot be read".
Error unreadableSettingsFile(const QString& path);

/// A file of settings as its messages name it: the refusal of one that is not the user's
/// alone (for refuseUnlessOwn) and the error of one that cannot be read, of its path.
struct SettingsFileKind {
    const char* notOwn;
    Error (*unreadable)(const QString& path);
};

/// The settings file, app.ini.
inline constexpr SettingsFileKind kSettingsFile{kSettingsFileNotOwn, unreadableSettingsFile};

/// Reads an INI file of settings, the one way every reader of one goes: nothing is read and
/// false is returned when the file is not there; a file that is not the user's alone is
/// refused (refuseUnlessOwn) and never read; else read is handed the file as QSettings reads
/// it and true is returned, read afresh each time (QSettings would take a file changed to the
/// same size within the same moment as unchanged). A UTF-8 byte-order mark at the file's
/// start (Windows' Notepad writes one) is left out: Qt's INI reader fails on a file that has
/// one before its first group. Throws fd::Error (kind.unreadable) when the file cannot be opened,
/// or QSettings could not read or parse it.
bool readSettingsFile(const QString& path, const SettingsFileKind& kind,
                      const std::function<void(QSettings&)>& read);

/// Changes the settings file: its text as it is (none when missing), changed, written whole
/// for the user alone (fd::writeWholeFile); the folder is made for the user alone when
/// missing. Throws fd::Error when that fails; the file is then as it was.
void changeSettingsFile(const std::function<void(IniText&)>& change);

} // namespace fd

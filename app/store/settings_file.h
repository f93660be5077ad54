// The settings file itself: where it is, whether it may be read, and changing it whole.
#pragma once

#include "core/error.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QSettings;
class QTemporaryFile;

namespace fd {

class IniText;

/// The settings file as QSettings reads it, for every reader of it. A UTF-8 byte-order mark
/// at its start (Windows' Notepad writes one) is left out: Qt's INI reader fails on a file
/// that has one before its first group. Construct it for a file that is there.
class SettingsFileReader {
public:
    /// Throws fd::Error (unreadableSettingsFile) when the file cannot be read.
    explicit SettingsFileReader(const QString& path);
    ~SettingsFileReader();
    SettingsFileReader(const SettingsFileReader&) = delete;
    SettingsFileReader& operator=(const SettingsFileReader&) = delete;

    QSettings& settings() { return *settings_; }
    /// Throws fd::Error (unreadableSettingsFile) when QSettings could not read or parse it;
    /// for after the values were read.
    void check() const;

private:
    QString path_;
    std::unique_ptr<QTemporaryFile> copy_; // what QSettings reads: the file, without its mark
    std::unique_ptr<QSettings> settings_;
};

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

/// Changes the settings file: its text as it is (none when missing), changed, written whole
/// for the user alone (fd::writeWholeFile); the folder is made for the user alone when
/// missing. Throws fd::Error when that fails; the file is then as it was.
void changeSettingsFile(const std::function<void(IniText&)>& change);

} // namespace fd

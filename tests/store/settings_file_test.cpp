// The one reader of the files of settings: a missing file is nothing, another user's is
// refused unread, a byte-order mark is left out, and a file that cannot be read is reported
// with the message of its kind.
#include "store/settings_file.h"
#include "support/file_mode.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

fd::Error unreadableNote(const QString& path) {
    return fd::Error("the note " + path.toStdString() + " cannot be read");
}

constexpr fd::SettingsFileKind kNote{"The note %1 is not yours alone: %2; %3", unreadableNote};

TEST(SettingsFile, IsReadOnlyWhenThereAndTheUsersAlone) {
    const struct {
        const char* name;
        QByteArray bytes; // none: no file
        mode_t mode;
        bool read;          // read is handed the file
        QString value;      // of Key, when read
        const char* thrown; // the start of the error, if any
    } cases[] = {
        {"missing", {}, 0600, false, {}, nullptr},
        {"plain", "Key=one\n", 0600, true, "one", nullptr},
        {"with a byte-order mark", "\xEF\xBB\xBFKey=one\r\n[Other]\r\nKey=two\r\n", 0600, true,
         "one", nullptr},
        {"only a byte-order mark", "\xEF\xBB\xBF", 0600, true, {}, nullptr},
#ifndef _WIN32 // Wine keeps no access list of the others that a mode would give
        {"writable by others", "Key=one\n", 0602, false, {}, "The note "},
#endif
        {"a folder in its place", "(folder)", 0700, false, {}, "the note "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("note.ini");
        if (c.bytes == "(folder)") {
            ASSERT_TRUE(QDir(dir.path()).mkdir("note.ini"));
        } else if (!c.bytes.isNull()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
            file.close();
            ASSERT_TRUE(fdtest::setMode(path, c.mode));
        }
        bool handed = false;
        QString value;
        try {
            const bool there = fd::readSettingsFile(path, kNote, [&](QSettings& file) {
                handed = true;
                value = file.value("Key").toString();
            });
            EXPECT_EQ(there, !c.bytes.isNull());
            EXPECT_EQ(c.thrown, nullptr) << "nothing thrown";
        } catch (const fd::Error& error) {
            ASSERT_NE(c.thrown, nullptr) << error.what();
            EXPECT_EQ(std::string(error.what()).rfind(c.thrown, 0), 0u) << error.what();
            EXPECT_NE(std::string(error.what()).find(path.toStdString()), std::string::npos)
                << "names the file: " << error.what();
        }
        EXPECT_EQ(handed, c.read);
        EXPECT_EQ(value, c.value);
    }
}

TEST(SettingsFile, WhatQSettingsCannotParseIsReportedAfterTheRead) {
    QTemporaryDir dir;
    const QString path = dir.filePath("note.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Group\nKey=one\n");
    file.close();
    try {
        fd::readSettingsFile(path, kNote, [](QSettings&) {});
        ADD_FAILURE() << "read";
    } catch (const fd::Error& error) {
        EXPECT_EQ(std::string(error.what()), "the note " + path.toStdString() + " cannot be read");
    }
}

// QSettings keeps a file it read and takes it again unread while its size and time are the
// same; a file changed within the same moment is read afresh all the same.
TEST(SettingsFile, AFileChangedToTheSameSizeAndTimeIsReadAfresh) {
    QTemporaryDir dir;
    const QString path = dir.filePath("note.ini");
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-60);
    QString value;
    for (const char* key : {"one", "two"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("Key=") + key + "\n");
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
        file.close();
        fd::readSettingsFile(path, kNote,
                             [&](QSettings& read) { value = read.value("Key").toString(); });
        EXPECT_EQ(value, key);
    }
}

} // namespace

// The INI writer: whatever it writes, QSettings reads back exactly, and every line it was
// not asked to change stays, keys it does not know included.
#include "store/ini_text.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace {

class IniTextTest : public testing::Test {
protected:
    /// Writes text to the file and reads it back as the programs do.
    QSettings& reread(const QByteArray& text) {
        // The previous QSettings goes before the file is rewritten, since objects on one path
        // share their contents within a process. References returned by earlier calls become
        // invalid here.
        settings.reset();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        // Closing flushes the text to disk before QSettings opens the same path.
        file.close();
        settings.emplace(path, QSettings::IniFormat);
        EXPECT_EQ(settings->status(), QSettings::NoError);
        return *settings;
    }

    /// Every key QSettings reads in the text, with its value.
    std::map<QString, QVariant> everything(const QByteArray& text) {
        // The values are copied into the map, so the result of one call can be kept and compared
        // with the next, although both go through the same file and object.
        QSettings& read = reread(text);
        std::map<QString, QVariant> all;
        for (const QString& key : read.allKeys()) {
            all[key] = read.value(key);
        }
        return all;
    }

    // The order of these members matters: path is built from dir, and settings, declared last, is
    // destroyed before the folder is removed.
    QTemporaryDir dir;
    QString path = dir.filePath("app.ini");
    std::optional<QSettings> settings;
};

// One string to send through the writer and back. The name also ends the test's name, so it must
// be unique and alphanumeric.
struct Value {
    const char* name;
    QString text;
    friend void PrintTo(const Value& c, std::ostream* os) { *os << c.name; }
};

class IniValues : public IniTextTest, public testing::WithParamInterface<Value> {};

TEST_P(IniValues, ReadBackAsTheyWere) {
    const QString value = GetParam().text;
    // An empty group stands for the top level, whose keys QSettings reads without a prefix. A
    // named group gives keys such as UnfinishedSetup/Value.
    for (const QString& group : {QString(), QStringLiteral("UnfinishedSetup")}) {
        SCOPED_TRACE(group.toStdString());
        fd::IniText text;
        text.set(group, "Value", fd::iniString(value));
        // The value stands first and last in the list, so its escaping is tried next to a
        // separator on either side and at the end of the line.
        text.set(group, "List", fd::iniStringList({value, "second", value}));
        QSettings& read = reread(text.text());
        const QString prefix = group.isEmpty() ? QString() : group + "/";
        EXPECT_EQ(read.value(prefix + "Value").toString(), value) << text.text().toStdString();
        EXPECT_EQ(read.value(prefix + "List").toStringList(), (QStringList{value, "second", value}))
            << text.text().toStdString();
    }
}

// Most of these hold something that INI text or QSettings gives a meaning of its own. In
// ControlThenHexDigits, a control character 1 written as a hex escape directly before abc would be
// read back as one longer number, so the writer has to keep the two apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniValues,
    testing::Values(Value{"Plain", "https://monitor.example/fdmon3/FDMonitorPort"},
                    Value{"Empty", ""}, Value{"Spaces", "  a path with spaces  "},
                    Value{"Quotes", "say \"hi\" and \"bye"}, Value{"Backslashes", "a\\b\\\\c\\"},
                    Value{"WindowsPath",
                          "C:\\Users\\Иван Петров\\AppData\\Local\\fdlink\\fdlink.db"},
                    Value{"UncPath", "\\\\server\\share\\fdlink.db"},
                    Value{"Semicolon", "http://host/a;b=1"}, Value{"Comma", "one, two,three"},
                    Value{"Equals", "a=b==c"}, Value{"Hash", "#not a comment # either"},
                    Value{"SemicolonFirst", "; not a comment"},
                    Value{"Cyrillic", "База данни на магазина №3"}, Value{"AtFirst", "@Invalid()"},
                    Value{"ByteArrayLookalike", "@ByteArray(x)"},
                    Value{"LineBreaksAndTabs", "line one\nline two\r\n\tindented"},
                    Value{"ControlThenHexDigits", QString::fromUtf16(u"\x01"
                                                                     "abc\x1f"
                                                                     "9")},
                    Value{"Brackets", "[General]"},
                    Value{"NonBmp", QString::fromUtf16(u"emoji \U0001F600 end")}),
    [](const testing::TestParamInfo<Value>& info) { return info.param.name; });

TEST_F(IniTextTest, AnEmptyListAndAListOfOneReadBackAsThemselves) {
    // These lists are easily confused in INI text: no entries against one empty entry, and one
    // entry with a comma against two entries.
    for (const QStringList& list :
         {QStringList{}, QStringList{"only, one"}, QStringList{""}, QStringList{"a", "", "b"}}) {
        SCOPED_TRACE(list.join('|').toStdString());
        fd::IniText text;
        text.set("UnfinishedSetup", "Folders", fd::iniStringList(list));
        EXPECT_EQ(reread(text.text()).value("UnfinishedSetup/Folders").toStringList(), list)
            << text.text().toStdString();
    }
}

TEST_F(IniTextTest, SettingAKeyKeepsEveryOtherKeyAndLine) {
    // A file as QSettings writes it, with keys of others and lines added by hand.
    {
        // The block ends the life of this QSettings, which writes its values to the file before it
        // is read below.
        QSettings qt(path, QSettings::IniFormat);
        qt.setValue("DatabasePath", "C:\\old\\fdlink.db");
        qt.setValue("Theirs", "kept, as a list");
        // The length is given because the bytes are binary data, not text; the value is there to
        // show that types other than strings survive.
        qt.setValue("Window/Geometry", QByteArray("\x01\x02\xff", 3));
        qt.setValue("Window/Title", "Заглавие; с точка и запетая");
        qt.setValue("Other/DatabasePath", "not the top level's");
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Adds what QSettings would not write itself: a comment at the top, a quoted value running
    // over a line break and a value continued after a backslash.
    const QByteArray written = "; a comment of the user's\n" + file.readAll() +
                               "\n[Hand]\nquoted=\"multi\nline\"\nbroken=first\\\nsecond\n";
    file.close();
    // The reference is what QSettings reads from the untouched text. The count below makes sure
    // that it does see the hand-written group, as otherwise losing it would go unnoticed.
    std::map<QString, QVariant> before = everything(written);
    ASSERT_EQ(before.count("Hand/quoted"), 1u);

    fd::IniText text(written);
    // Three kinds of change: a key that exists is replaced, a new key joins the top level, and a
    // key goes into a group that does not exist yet.
    text.set({}, "DatabasePath", fd::iniString("D:\\new place\\fdlink.db"));
    text.set({}, "MonitorServerUrl", fd::iniString("http://host:8080/x?a=1;b=2"));
    text.set("UnfinishedSetup", "Started", fd::iniString("2024-03-15T10:00:00Z"));
    EXPECT_TRUE(text.text().startsWith("; a comment of the user's\n"));
    EXPECT_TRUE(text.text().contains("\"multi\nline\"")) << "a hand-made line changed";

    std::map<QString, QVariant> after = everything(text.text());
    EXPECT_EQ(after["DatabasePath"].toString(), "D:\\new place\\fdlink.db");
    EXPECT_EQ(after["MonitorServerUrl"].toString(), "http://host:8080/x?a=1;b=2");
    EXPECT_EQ(after["UnfinishedSetup/Started"].toString(), "2024-03-15T10:00:00Z");
    // With the three keys that were set taken out of both maps, the rest must be equal. Erasing a
    // key that is absent, as two of them are in before, does nothing. Other/DatabasePath stays in,
    // so a change to the wrong group would show.
    for (const char* set : {"DatabasePath", "MonitorServerUrl", "UnfinishedSetup/Started"}) {
        before.erase(set);
        after.erase(set);
    }
    EXPECT_EQ(after, before);
}

TEST_F(IniTextTest, AKeyGivenTwiceEndsUpOnceWithItsNewValue) {
    fd::IniText text("[General]\nUnattendedStatus=true\nDatabasePath=/a\nUnattendedStatus=true\n"
                     "[Other]\nUnattendedStatus=keep\n");
    text.set({}, "UnattendedStatus", fd::iniBool(false));
    // The text starts with three such lines, two in General and one in Other. Setting the
    // top-level key leaves one in General, and the one in Other is untouched, which makes 2.
    EXPECT_EQ(text.text().count("UnattendedStatus="), 2) << text.text().toStdString();
    QSettings& read = reread(text.text());
    EXPECT_EQ(read.value("UnattendedStatus").toString(), "false");
    EXPECT_EQ(read.value("DatabasePath").toString(), "/a");
    EXPECT_EQ(read.value("Other/UnattendedStatus").toString(), "keep");
}

TEST_F(IniTextTest, TopLevelKeysWithoutAHeadingAndTheByteOrderMark) {
    // The literal is split after the mark because the D and a that follow are hex digits and would
    // otherwise be taken into the last escape.
    fd::IniText text("\xEF\xBB\xBF"
                     "DatabasePath=/a\n[Other]\nx=1");
    // With no General heading, the new key has to go above [Other], or it would be read as part of
    // that group.
    text.set({}, "MonitorServerUrl", fd::iniString("http://b/"));
    // The last line, x=1, has no line break, so the writer must add one before y or the two would
    // run together.
    text.set("Other", "y", fd::iniString("2"));
    EXPECT_TRUE(text.text().startsWith("\xEF\xBB\xBF"));
    QSettings& read = reread(text.text());
    EXPECT_EQ(read.value("DatabasePath").toString(), "/a");
    EXPECT_EQ(read.value("MonitorServerUrl").toString(), "http://b/");
    EXPECT_EQ(read.value("Other/x").toString(), "1");
    EXPECT_EQ(read.value("Other/y").toString(), "2");
}

// The reader of one value, which reads the bytes itself: for a value that is a plain word it
// finds what QSettings finds, in the same group, past the same comments and marks.
TEST(IniTextValue, APlainWordIsReadAsQSettingsReadsIt) {
    // No expected values are listed, because QSettings itself supplies them below. Among the cases
    // are a Language line inside a quoted value, names that merely resemble the key, and a key
    // given twice.
    const QByteArray texts[] = {
        "Language=en\n",
        "[General]\nLanguage=de\n",
        "Language = en ; a comment\n",
        "Language=\"bg\"\n",
        "\xEF\xBB\xBF"
        "Language=en\n",
        "Language=en\r\nDatabasePath=/a\r\n",
        "DatabasePath=/a\nLanguage=bg",
        "[Other]\nLanguage=en\n",
        "Language=bg\n[Other]\nLanguage=en\n",
        "[Other]\nLanguage=en\n[General]\nLanguage=bg\n",
        "Language=bg\nLanguage=en\n",
        "; Language=en\n",
        "DatabasePath=\"a\nLanguage=en\"\n",
        "Languages=en\nLang=bg\n",
        "language=en\n",
        "Language=\n",
    };
    const QTemporaryDir dir;
    int n = 0;
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.toStdString());
        // A file of its own each: QSettings keeps what it read of a path.
        const QString path = dir.filePath(QString::number(n++) + ".ini");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        const QSettings read(path, QSettings::IniFormat);
        // Asking contains() first keeps an absent key apart from an empty one: no Language line
        // gives nullopt, while a key present without a value gives an empty array.
        const std::optional<QByteArray> expected =
            read.contains("Language") ? std::optional(read.value("Language").toString().toUtf8())
                                      : std::nullopt;
        EXPECT_EQ(fd::IniText(text).value({}, "Language"), expected);
        // The same text is asked for the other group. For a Language line under [Other] alone, the
        // top level must give nullopt and this call en.
        EXPECT_EQ(fd::IniText(text).value("Other", "Language"),
                  read.contains("Other/Language")
                      ? std::optional(read.value("Other/Language").toString().toUtf8())
                      : std::nullopt);
    }
}

} // namespace

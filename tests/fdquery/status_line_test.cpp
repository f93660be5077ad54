// fdquery's text and JSON lines on reports made by hand: whatever the port name or the
// device's texts hold, the text line stays one line of tab-separated fields with no control
// character in them, and the JSON line gives back every text and amount as it was. And the
// usage text's lists of what the lines hold.
#include "core/status.h"
#include "fdquery/status_line.h"
#include "support/status_reports.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

/// A report with every step read and the device's texts as given.
fdquery::PortStatus reportWith(const std::string& port, const std::string& number,
                               const std::string& lastDoc) {
    fdquery::PortStatus status;
    status.port = port;
    status.report =
        fdtest::fullyRead({.number = number, .date = {2024, 3, 15}, .lastSentDoc = lastDoc});
    return status;
}

/// The characters a terminal or a reader of the line takes as controls: C0, DEL and C1.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

TEST(StatusLine, ControlCharactersInThePortAndTheDeviceTextsAreCleaned) {
    struct Case {
        const char* name;
        std::string port;
        std::string number;
        std::string lastDoc;
        // The fields as they must show: port, number and last sent document.
        QString port_shown;
        QString number_shown;
        QString lastDoc_shown;
    };
    // Device bytes in octal escapes: "\2374" is 0x9F, then '4'.
    const std::vector<Case> cases = {
        {"tab in the port", "/dev/a\tb", "DT123456", "1234", "/dev/a?b", "DT123456", "1234"},
        {"line breaks in the port", "/dev/a\nb\rc", "DT123456", "1234", "/dev/a?b?c", "DT123456",
         "1234"},
        {"C0 from the device", "COM3", "DT\001\0333456", "12\1774", "COM3", "DT??3456", "12?4"},
        // The document number is read as Latin-1: 0x85 is NEL, a line break to many readers.
        {"C1 from the device", "COM3", "DT123456", "12\205\2374", "COM3", "DT123456", "12??4"},
        {"no-break space kept", "COM3", "DT123456", "12\2404", "COM3", "DT123456",
         QString::fromUtf8("12\u00a04")},
    };
    for (const Case& c : cases) {
        const QString line =
            QString::fromStdString(fdquery::statusLine(reportWith(c.port, c.number, c.lastDoc)));
        const QStringList fields = line.split('\t');
        EXPECT_EQ(fields.size(), 7) << c.name << ": " << line.toStdString();
        if (fields.size() != 7) {
            continue;
        }
        EXPECT_EQ(fields[0].toStdString(), c.port_shown.toStdString()) << c.name;
        EXPECT_EQ(fields[1].toStdString(), c.number_shown.toStdString()) << c.name;
        EXPECT_EQ(fields[4].toStdString(), c.lastDoc_shown.toStdString()) << c.name;
        for (char32_t ch : line.toUcs4()) {
            EXPECT_TRUE(ch == '\t' || !isControl(ch))
                << c.name << ": U+" << std::hex << static_cast<unsigned>(ch);
        }
    }
}

QJsonObject parsed(const std::string& line) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_TRUE(doc.isObject()) << line;
    return doc.object();
}

TEST(StatusJson, AmountsAreNumbersOfTheTextLinesValueWithoutAnExponent) {
    struct Case {
        double total;
        const char* written; // in the JSON line
    };
    const std::vector<Case> cases = {
        {1235.0, "1235"},
        {1234.05, "1234.05"},
        {0.1 + 0.2, "0.3"}, // the text line's 0.30, not 0.30000000000000004
        {-1233.1, "-1233.1"},
        {79999999999.92, "79999999999.92"}, // eight records of 9999999999.99
        {1e16, "10000000000000000"},        // past 2^53, where a double turns into 1e+16
        {-0.001, "0"},
    };
    for (const Case& c : cases) {
        fdquery::PortStatus status = reportWith("COM3", "DT123456", "1234");
        status.report->total = c.total;
        const std::string line = fdquery::statusJson(status);
        const QRegularExpressionMatch total =
            QRegularExpression(R"("total":([^,}]*))").match(QString::fromStdString(line));
        EXPECT_EQ(total.captured(1).toStdString(), c.written) << c.total;
        EXPECT_EQ(parsed(line)["total"].toDouble(), std::stod(fd::formatAmount(c.total)))
            << "the number the text line shows: " << line;
    }
}

TEST(StatusJson, TextsComeBackAsTheyWereAndWhatWasNotReadIsNull) {
    fdquery::PortStatus status =
        reportWith("/dev/a\"b\\c\nd\te", "DT\"\\\001456", "12345678901234567890");
    fd::StatusReport& report = *status.report;
    report.identity->FiN = "\xE9"; // the device's code page, whatever it is here: not ASCII
    report.outcomes[static_cast<std::size_t>(fd::StatusStep::Date)] = fd::StepOutcome::Skipped;
    report.outcomes[static_cast<std::size_t>(fd::StatusStep::ServerAddress)] =
        fd::StepOutcome::Skipped;
    status.elapsed = std::chrono::milliseconds(27);
    const QJsonObject o = parsed(fdquery::statusJson(status));
    EXPECT_EQ(o.keys(), (QStringList{"date", "error", "fin", "lastSentDoc", "ms", "number",
                                     "online", "port", "skipped", "total"}));
    EXPECT_EQ(o["port"].toString(), "/dev/a\"b\\c\nd\te");
    EXPECT_EQ(o["number"].toString(), "DT\"\\\001456");
    EXPECT_EQ(o["fin"].toString().size(), 1);
    EXPECT_EQ(o["lastSentDoc"], QJsonValue("12345678901234567890")) << "all its digits";
    EXPECT_EQ(o["total"], QJsonValue(1235));
    EXPECT_TRUE(o["date"].isNull()) << "a value left in the report by a step not read";
    EXPECT_TRUE(o["online"].isNull());
    EXPECT_TRUE(o["error"].isNull());
    EXPECT_EQ(o["skipped"].toArray(), (QJsonArray{"date", "serverAddress"}));
    EXPECT_EQ(o["ms"], QJsonValue(27));

    fdquery::PortStatus missing;
    missing.port = "COM9";
    missing.error = "Unable to open com port (Error: 2)";
    const QJsonObject m = parsed(fdquery::statusJson(missing));
    for (const char* key : {"number", "fin", "total", "lastSentDoc", "online", "date"}) {
        EXPECT_TRUE(m[key].isNull()) << key;
    }
    EXPECT_EQ(m["error"].toString(), "Unable to open com port (Error: 2)");
    EXPECT_EQ(m["skipped"].toArray(),
              (QJsonArray{"identity", "date", "turnover", "lastSentDoc", "serverAddress"}));
}

/// Characters of a UTF-8 text.
qsizetype columns(const QString& line) {
    return line.toUcs4().size();
}

TEST(UsageLists, EachListFillsItsLinesAtTheirIndentAndTheRestStaysAsItWas) {
    const std::string usage = "Usage: {prog} {nothing here}\n"
                              "  --json          keys port,\n"
                              "                  {keys}, error; null.\n"
                              "\n"
                              "                  the port, then {fields}, then more.\n"
                              "Tail\n";
    const QStringList lines = QString::fromStdString(fdquery::withFieldLists(usage)).split('\n');
    ASSERT_GE(lines.size(), 8) << fdquery::withFieldLists(usage);
    EXPECT_EQ(lines[0], "Usage: {prog} {nothing here}");
    EXPECT_EQ(lines[1], "  --json          keys port,");
    EXPECT_EQ(lines[2], "                  number, fin, total, lastSentDoc, online, date, error; "
                        "null.");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines.last(), "") << "the last line break kept";
    EXPECT_EQ(lines[lines.size() - 2], "Tail");

    // The fields' titles: lines filled up to 88 characters, each starting at the indent.
    const QStringList filled = lines.mid(4, lines.size() - 6);
    ASSERT_GE(filled.size(), 2);
    for (qsizetype i = 0; i < filled.size(); ++i) {
        const QString& line = filled[i];
        EXPECT_TRUE(line.startsWith(QString(18, ' ')) && line[18] != ' ') << line.toStdString();
        EXPECT_LE(columns(line), 88) << line.toStdString();
        if (i + 1 < filled.size()) {
            const QString next = filled[i + 1].trimmed().section(' ', 0, 0);
            EXPECT_GT(columns(line) + 1 + columns(next), 88)
                << "room left for " << next.toStdString() << ": " << line.toStdString();
        }
    }
    const QString joined = filled.join(' ').simplified();
    EXPECT_TRUE(joined.startsWith("the port, then number, second identifier, total turnover,"))
        << joined.toStdString();
    EXPECT_TRUE(joined.contains("Онлайн/Офлайн")) << joined.toStdString();
    EXPECT_TRUE(joined.endsWith("date (YYYY-MM-DD), then more.")) << joined.toStdString();
}

} // namespace

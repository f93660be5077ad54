// fdquery's text line on reports made by hand: whatever the port name or the device's texts
// hold, the line stays one line of tab-separated fields with no control character in them.
#include "fdquery/status_line.h"

#include <QList>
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
    fd::StatusReport report;
    report.outcomes.fill(fd::StepOutcome::Read);
    report.identity = fd::Identity{number, "02123456"};
    report.date = fd::Date{2024, 3, 15};
    report.total = 1235.0;
    report.lastSentDoc = lastDoc;
    report.online = true;
    status.report = report;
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

} // namespace

// The status fields' texts and metric samples, on reports made by hand.
#include "core/status_fields.h"
#include "support/status_reports.h"

#include <gtest/gtest.h>
#include <iomanip>
#include <optional>
#include <string>
#include <vector>

namespace {

using fd::StatusStep;
using fd::StepOutcome;

/// Marks what went through the code-page decoder, so that a test sees which texts did.
std::string marked(std::string_view bytes) {
    // With this as the decoder, DT123456 comes out as <DT123456>, while a text that bypasses the
    // decoder has no brackets.
    return "<" + std::string(bytes) + ">";
}

fd::StatusReport allRead() {
    return fdtest::fullyRead();
}

// Changes only the step's outcome and leaves the values it read in the report, which lets the
// tests check that the outcome alone hides them.
void setOutcome(fd::StatusReport& r, StatusStep step, StepOutcome outcome) {
    r.outcomes[static_cast<std::size_t>(step)] = outcome;
}

std::optional<std::string> textOf(std::string_view key, const fd::StatusReport& r) {
    for (const fd::StatusField& field : fd::kStatusFields) {
        if (field.key == key) {
            return fd::fieldText(field, r, marked);
        }
    }
    // A misspelt key would otherwise return nullopt, just as a field without text does, and pass
    // the cases that expect none.
    ADD_FAILURE() << "no field " << key;
    return std::nullopt;
}

// Each case changes one thing in a fully read report and checks one field. The sum 0.1 + 0.2 is
// 0.30000000000000004 as a double and must read 0.30; -0.001 rounds to a negative zero, which
// plain formatting would print as -0.00. A missing text can come from the step's outcome or from
// an empty value in a step that was read, and both are covered.
TEST(StatusFields, EachFieldsTextAndNoneWhereItsStepWasNotRead) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything; each
        // works only on the report it is given.
        void (*change)(fd::StatusReport&);
        const char* key;
        std::optional<std::string> text;
    };
    const auto none = [](fd::StatusReport&) {};
    const std::vector<Case> cases = {
        {"number through the code page", none, "number", "<DT123456>"},
        {"second identifier through the code page", none, "fin", "<02123456>"},
        {"amount with two decimals", none, "total", "1235.00"},
        {"an amount's floating-point error rounded off",
         [](fd::StatusReport& r) { r.total = 0.1 + 0.2; }, "total", "0.30"},
        {"an amount that rounds to zero has no sign", [](fd::StatusReport& r) { r.total = -0.001; },
         "total", "0.00"},
        {"document bytes as Latin-1, not through the code page",
         [](fd::StatusReport& r) { r.lastSentDoc = "12\xE9"; }, "lastSentDoc", "12\u00e9"},
        {"online", none, "online", "Онлайн"},
        {"offline", [](fd::StatusReport& r) { r.online = false; }, "online", "Офлайн"},
        {"date with leading zeros", none, "date", "2024-03-05"},
        // A value left in the report by a step that was not read is not shown.
        {"identity skipped",
         [](fd::StatusReport& r) { setOutcome(r, StatusStep::Identity, StepOutcome::Skipped); },
         "number", std::nullopt},
        {"date failed",
         [](fd::StatusReport& r) { setOutcome(r, StatusStep::Date, StepOutcome::Failed); }, "date",
         std::nullopt},
        {"address not run",
         [](fd::StatusReport& r) { setOutcome(r, StatusStep::ServerAddress, StepOutcome::NotRun); },
         "online", std::nullopt},
        {"read but no value", [](fd::StatusReport& r) { r.total.reset(); }, "total", std::nullopt},
    };
    for (const Case& c : cases) {
        fd::StatusReport r = allRead();
        c.change(r);
        EXPECT_EQ(textOf(c.key, r), c.text) << c.name;
    }
}

// A metric sample copied into strings of its own, so that it stays valid after the samples it was
// made from are gone, and can be compared and printed.
struct Sample {
    std::string family;
    std::vector<std::pair<std::string, std::string>> labels;
    double value;
    // Compares the value exactly, without a tolerance: 0.1 + 0.2 does not equal 0.3 here unless it
    // was rounded first.
    friend bool operator==(const Sample&, const Sample&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Sample& s) {
        os << s.family << "{";
        for (const auto& [name, value] : s.labels) {
            os << name << "=" << value << ",";
        }
        // Seventeen significant digits tell any two doubles apart, so a failure message does not
        // show two different values as the same number.
        return os << "} " << std::setprecision(17) << s.value;
    }
};

std::vector<Sample> samplesOf(const fd::StatusReport& r) {
    std::vector<fd::MetricSample> samples;
    // The port label is passed in by the caller and is expected first in every sample, ahead of
    // the labels a family adds itself.
    fd::addFieldSamples(r, marked, {{"port", "COM3"}}, samples);
    std::vector<Sample> out;
    for (const fd::MetricSample& s : samples) {
        Sample sample{std::string(s.family), {}, s.value};
        for (const fd::MetricLabel& l : s.labels) {
            sample.labels.emplace_back(l.name, l.value);
        }
        out.push_back(sample);
    }
    return out;
}

// Compares whole lists, so the order of families and of labels counts as well as their content.
// The device's texts travel as labels on a sample whose value is just 1. The date is midnight UTC
// in Unix seconds: 19787 days of 86400 seconds make 1709596800.
TEST(StatusFields, SamplesOfAReportWithEveryStepRead) {
    fd::StatusReport r = allRead();
    r.total = 0.1 + 0.2;
    const std::vector<Sample> expected = {
        {"fdlink_device_info",
         {{"port", "COM3"}, {"number", "<DT123456>"}, {"fin", "<02123456>"}},
         1},
        {"fdlink_turnover", {{"port", "COM3"}}, 0.3}, // the amount the file writes, 0.30
        {"fdlink_last_sent_document", {{"port", "COM3"}}, 1234},
        {"fdlink_device_online", {{"port", "COM3"}}, 1},
        {"fdlink_device_date_seconds", {{"port", "COM3"}}, 1709596800}, // 2024-03-05 UTC
    };
    EXPECT_EQ(samplesOf(r), expected);
}

// A value that is missing or unusable must remove its own family only, leaving the others in their
// order; no zero or other placeholder takes its place.
TEST(StatusFields, AFamilyWithoutItsValueHasNoSample) {
    struct Case {
        const char* name;
        void (*change)(fd::StatusReport&);
        std::vector<std::string> families;
    };
    const std::vector<std::string> all = {"fdlink_device_info", "fdlink_turnover",
                                          "fdlink_last_sent_document", "fdlink_device_online",
                                          "fdlink_device_date_seconds"};
    // Keeps the order of all, because the lists are compared element by element.
    const auto without = [&](const std::string& family) {
        std::vector<std::string> families;
        std::copy_if(all.begin(), all.end(), std::back_inserter(families),
                     [&](const std::string& f) { return f != family; });
        return families;
    };
    // A document number has to be digits only: a lenient parser would read both 12a and +12 as 12.
    // The limit goes by the count of digits, not by the value: 1234567890123456 is below 2^53 and
    // would fit a double exactly, yet it gets no sample.
    const std::vector<Case> cases = {
        {"identity not read",
         [](fd::StatusReport& r) { setOutcome(r, StatusStep::Identity, StepOutcome::Skipped); },
         without("fdlink_device_info")},
        {"address not read",
         [](fd::StatusReport& r) {
             // The online state belongs to the step that reads the server address, so skipping
             // that step removes the online sample although the flag is still set in the report.
             setOutcome(r, StatusStep::ServerAddress, StepOutcome::Skipped);
         },
         without("fdlink_device_online")},
        // A sample holds 15 decimal digits exactly, not 16.
        {"document of 15 digits", [](fd::StatusReport& r) { r.lastSentDoc = "999999999999999"; },
         all},
        {"document of 16 digits", [](fd::StatusReport& r) { r.lastSentDoc = "1234567890123456"; },
         without("fdlink_last_sent_document")},
        {"document not a number", [](fd::StatusReport& r) { r.lastSentDoc = "12a"; },
         without("fdlink_last_sent_document")},
        {"document with a sign", [](fd::StatusReport& r) { r.lastSentDoc = "+12"; },
         without("fdlink_last_sent_document")},
        {"empty document", [](fd::StatusReport& r) { r.lastSentDoc = ""; },
         without("fdlink_last_sent_document")},
        {"nothing read", [](fd::StatusReport& r) { r.outcomes.fill(StepOutcome::NotRun); }, {}},
    };
    for (const Case& c : cases) {
        fd::StatusReport r = allRead();
        c.change(r);
        std::vector<std::string> families;
        for (const Sample& s : samplesOf(r)) {
            families.push_back(s.family);
        }
        EXPECT_EQ(families, c.families) << c.name;
    }
    fd::StatusReport r = allRead();
    r.lastSentDoc = "999999999999999";
    // Index 2 is the last sent document, which holds only while both families before it have
    // samples. The table above compares names alone, so the largest 15-digit value is checked
    // here.
    EXPECT_EQ(samplesOf(r)[2].value, 999999999999999.0);
}

} // namespace

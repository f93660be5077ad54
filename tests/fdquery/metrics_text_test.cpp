// The Prometheus text format of metrics made by hand: families in their order with their
// HELP and TYPE, none without samples, values to their family's decimals, texts escaped.
#include "fdquery/prometheus.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(MetricsText, FamiliesInOrderEscapedAndToTheirDecimals) {
    fdquery::RunMetrics m;
    m.families = {{"a_amount", "Help with \\ and\nsecond line", 2},
                  {"b_unused", "No samples", 0},
                  {"c_seconds", "Seconds", 3},
                  {"d_odd", "Not finite", 0}};
    m.samples = {
        {"c_seconds", {{"port", "P"}}, 0.027},
        {"a_amount", {{"port", "x\"y\\z\nw"}, {"number", "Ж\t1"}}, 1235},
        {"d_odd", {{"port", "P"}}, std::numeric_limits<double>::quiet_NaN()},
        {"a_amount", {{"port", "Q"}}, -0.5},
        {"c_seconds", {{"port", "Q"}}, 1710460800.123},
        {"d_odd", {{"port", "Q"}}, -std::numeric_limits<double>::infinity()},
    };
    EXPECT_EQ(fdquery::textExposition(m),
              "# HELP a_amount Help with \\\\ and\\nsecond line\n"
              "# TYPE a_amount gauge\n"
              "a_amount{port=\"x\\\"y\\\\z\\nw\",number=\"Ж\t1\"} 1235.00\n"
              "a_amount{port=\"Q\"} -0.50\n"
              "# HELP c_seconds Seconds\n"
              "# TYPE c_seconds gauge\n"
              "c_seconds{port=\"P\"} 0.027\n"
              "c_seconds{port=\"Q\"} 1710460800.123\n"
              "# HELP d_odd Not finite\n"
              "# TYPE d_odd gauge\n"
              "d_odd{port=\"P\"} NaN\n"
              "d_odd{port=\"Q\"} -Inf\n");
}

} // namespace

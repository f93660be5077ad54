// Reply contents that broke an invariant of the parser fuzz targets, kept as regression cases.
#include "core/status.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

/// A turnover reply: the given records (each zero-ended within its 13 bytes), the rest of
/// the 8 records reading as zero.
fd::tbuff turnoverReply(std::initializer_list<std::string> amounts) {
    fd::tbuff b;
    b.fill('0');
    std::size_t j = 0;
    for (const std::string& a : amounts) {
        const std::size_t at = j++ * fd::kTurnoverRecordSize;
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), fd::kTurnoverRecordSize, 0);
        std::copy(a.begin(), a.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return b;
}

TEST(TurnoverTotalRegression, ASumPastTheLargestDoubleShowsNoTotal) {
    struct Case {
        const char* name;
        std::initializer_list<std::string> amounts;
        std::optional<double> total;
    };
    const Case cases[] = {
        // Broke fuzz_status's finite-total invariant: the window showed "       inf".
        {"two large amounts", {"9E307", "9E307"}, std::nullopt},
        {"two large debits", {"-9E307", "-9E307"}, std::nullopt},
        {"large amounts that cancel", {"9E307", "-9E307"}, 0.0},
        {"one large amount", {"1E308"}, 1e308},
    };
    for (const Case& c : cases) {
        const auto total = fd::turnoverTotal(turnoverReply(c.amounts));
        EXPECT_EQ(total, c.total) << c.name;
        if (total) {
            const std::string shown = fd::formatTotal(*total);
            EXPECT_TRUE(shown.ends_with(".00")) << c.name << ": " << shown;
            EXPECT_EQ(shown.find_first_not_of(" -0123456789."), std::string::npos)
                << c.name << ": " << shown;
        }
    }
}

} // namespace

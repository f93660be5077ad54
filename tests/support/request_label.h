#pragma once

#include "core/protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fdtest {

/// A request as the device reads it: "CMD 5A" (framed, by command), "0D fbdata" (line, CR LF
/// around the text), "1b ping" (escape-framed, by command text); "?" for anything else.
inline std::string requestLabel(const std::vector<std::uint8_t>& r) {
    if (r.size() >= 4 && r[0] == fd::kSOH) {
        return "CMD " + fd::hexByte(r[3]);
    }
    if (r.size() >= 4 && r[0] == fd::kCR && r[1] == fd::kLF && r[r.size() - 2] == fd::kCR &&
        r[r.size() - 1] == fd::kLF) {
        return "0D " + std::string(r.begin() + 2, r.end() - 2);
    }
    if (r.size() >= 12 && r[0] == fd::kESC && r[1] == fd::kESC) {
        return "1b " + std::string(r.begin() + 8, r.end() - 4);
    }
    return "?";
}

} // namespace fdtest

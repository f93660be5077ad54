#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fdtest {

/// A request as the device reads it: "CMD 5A" (framed, by command), "0D fbdata" (line, CR LF
/// around the text), "1b ping" (escape-framed, by command text); "?" for anything else.
inline std::string requestLabel(const std::vector<std::uint8_t>& r) {
    if (r.size() >= 4 && r[0] == 0x01) {
        static constexpr char hex[] = "0123456789ABCDEF";
        return std::string("CMD ") + hex[r[3] >> 4] + hex[r[3] & 0xF];
    }
    if (r.size() >= 4 && r[0] == '\r' && r[1] == '\n' && r[r.size() - 2] == '\r' &&
        r[r.size() - 1] == '\n') {
        return "0D " + std::string(r.begin() + 2, r.end() - 2);
    }
    if (r.size() >= 12 && r[0] == 0x1B && r[1] == 0x1B) {
        return "1b " + std::string(r.begin() + 8, r.end() - 4);
    }
    return "?";
}

} // namespace fdtest

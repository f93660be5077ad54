#pragma once

// Shared frame of the parser fuzz targets: the response buffer as the exchanges leave it,
// filled from the fuzzer's input, and the checks that stop the run on a broken invariant.

#include "core/exchange_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

namespace fdparse {

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

/// A response buffer on the heap, so that AddressSanitizer sees a read past its end:
/// contents from position 0, every later position holding fill.
inline std::unique_ptr<fd::tbuff> bufferOf(std::span<const std::uint8_t> contents,
                                           std::uint8_t fill) {
    auto buffer = std::make_unique<fd::tbuff>();
    buffer->fill(fill);
    const std::size_t n = std::min(contents.size(), buffer->size());
    std::copy_n(contents.begin(), n, buffer->begin());
    return buffer;
}

/// Whether text is well-formed UTF-8 (what the error box makes of an error's message):
/// each lead byte followed by as many continuation bytes as it announces.
inline bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
        } else if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0x80) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += more + 1;
    }
    return true;
}

} // namespace fdparse

/*
 * Keeps the list of formats a push can use and looks one up by its spool mark; a request made here
 * only points at its format, so that format must outlive the request.
 */
#include "fdquery/push_format.h"

#include "fdquery/remote_write.h"

#include <array>

namespace fdquery {

Request encode(const PushFormat& format, const RunMetrics& metrics, const ShopLabels& shop,
               std::int64_t timestampMs) {
    return {&format, format.encode(metrics, shop, timestampMs)};
}

std::span<const PushFormat* const> pushFormats() {
    static const std::array<const PushFormat*, 1> formats = {&remoteWriteFormat()};
    return formats;
}

const PushFormat* formatMarked(std::span<const PushFormat* const> formats, std::string_view mark) {
    for (const PushFormat* format : formats) {
        if (format->spoolMark == mark) {
            return format;
        }
    }
    return nullptr;
}

} // namespace fdquery

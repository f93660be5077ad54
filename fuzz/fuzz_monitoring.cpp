// The monitoring checks' parsers on arbitrary buffer contents and an arbitrary result n of
// the line exchange: the last sent document from the status dump, and the server-address
// comparison. Input: n (2 bytes, little-endian), the lead slot, a fill byte for the
// positions past the contents, the expected address's length in characters (1 byte) and its
// characters (2 bytes each, little-endian), then the contents of buffer from position 0.
#include "core/status.h"
#include "parser_fuzzer.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

using fdparse::check;

constexpr std::string_view kMarker = "Last Sent doc:";

void checkLastSentDoc(std::span<const std::uint8_t> dump) {
    const std::optional<std::string> doc = fd::lastSentDoc(dump);
    const auto zero = std::find(dump.begin(), dump.end(), std::uint8_t{0});
    const auto marker = std::search(dump.begin(), zero, kMarker.begin(), kMarker.end());
    check(doc.has_value() == (marker != zero), "marker found other than before the first zero");
    if (!doc) {
        return;
    }
    check(doc->find('\r') == std::string::npos, "last sent document holds a CR");
    const auto start = static_cast<std::size_t>(marker - dump.begin()) + kMarker.size() + 1;
    if (start >= dump.size()) {
        check(doc->empty(), "a document after the end of the dump");
        return;
    }
    check(start + doc->size() <= dump.size(), "last sent document longer than the dump");
    check(std::equal(doc->begin(), doc->end(), dump.begin() + static_cast<std::ptrdiff_t>(start),
                     [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }),
          "last sent document not the run after the marker and one character");
    const std::size_t after = start + doc->size();
    check(after == dump.size() || dump[after] == '\r', "last sent document cut before a CR");
}

void checkAddress(std::uint8_t lead, const fd::tbuff& buffer, std::uint16_t n,
                  std::u16string_view url) {
    const bool match = fd::addressMatches(lead, buffer, n, url);
    const auto payload = [&](std::size_t k) -> std::uint8_t {
        return k == 0 ? lead : buffer[k - 1];
    };
    // Payload byte k exists for k <= buffer.size(); the reply never holds more.
    const std::size_t comparable = std::min<std::size_t>({n, url.size(), buffer.size() + 1});
    bool equalSoFar = true;
    for (std::size_t k = 0; k < comparable; ++k) {
        equalSoFar = equalSoFar && url[k] == payload(k);
    }
    if (match) {
        check(n <= url.size(), "a reply longer than the address matched");
        check(equalSoFar, "a reply that differs from the address matched");
    }
    if (n == url.size() && equalSoFar) {
        check(match, "a reply equal to the address did not match");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data, size);
    const auto n = static_cast<std::uint16_t>(input[0] | input[1] << 8);
    const std::uint8_t lead = input[2];
    const std::uint8_t fill = input[3];
    std::size_t at = 5;
    const std::size_t urlLength = std::min<std::size_t>(input[4], (size - at) / 2);
    std::u16string url;
    for (std::size_t k = 0; k < urlLength; ++k, at += 2) {
        url.push_back(static_cast<char16_t>(input[at] | input[at + 1] << 8));
    }
    const std::span<const std::uint8_t> contents = input.subspan(at);
    const auto buffer = fdparse::bufferOf(contents, fill);

    // As the window takes it: at most buffer's length of the dump.
    checkLastSentDoc(
        std::span<const std::uint8_t>(*buffer).first(std::min<std::size_t>(n, buffer->size())));
    // And on the bare contents, where AddressSanitizer sees a read past their end.
    checkLastSentDoc(contents);

    checkAddress(lead, *buffer, n, url);
    return 0;
}

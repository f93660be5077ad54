// The simulator's replay reader on any text: it reads a trace or refuses it with
// UsageError, naming a line the text has; what it reads, it has something to answer.
#include "devsim/replay.h"
#include "parser_fuzzer.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    try {
        devsim::Replay replay(in);
        fdparse::check(replay.left() > 0, "a replay with nothing to replay");
        // Whatever the text holds, asking for replies never fails and uses them up.
        devsim::RequestParser parser;
        std::size_t answered = 0;
        for (const auto& scanned : parser.feed({data, size})) {
            if (const auto* request = std::get_if<devsim::Request>(&scanned)) {
                answered += replay.answer(*request).has_value();
                fdparse::check(!devsim::Replay::label(*request).empty(), "a request named ''");
            }
        }
        fdparse::check(answered <= size, "more replies than requests");
    } catch (const devsim::UsageError& e) {
        const std::string_view why = e.what();
        if (why.starts_with("line ")) {
            std::size_t line = 0;
            std::from_chars(why.data() + 5, why.data() + why.size(), line);
            const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
            fdparse::check(line >= 1 && line <= lines + 1, "an error naming a line the text lacks");
        }
    }
    return 0;
}

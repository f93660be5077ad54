// The simulator's request parser on any byte stream, fed in pieces: every byte comes out
// once, in order, either in a request or in a dropped run, and a request read again on
// its own is the same request.
#include "devsim/request_parser.h"
#include "parser_fuzzer.h"

#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sets the size of the pieces the stream comes in.
    const std::size_t piece = data[0] % 16 + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    devsim::RequestParser parser;
    std::vector<devsim::Scanned> scanned;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        for (auto& item : parser.feed(stream.subspan(at, std::min(piece, stream.size() - at)))) {
            scanned.push_back(std::move(item));
        }
    }
    for (auto& item : parser.flush()) {
        scanned.push_back(std::move(item));
    }
    fdparse::check(!parser.pending(), "bytes held after the flush");

    devsim::Bytes out;
    for (const auto& item : scanned) {
        if (const auto* request = std::get_if<devsim::Request>(&item)) {
            fdparse::check(!request->bytes.empty(), "an empty request");
            devsim::RequestParser again;
            const auto alone = again.feed(request->bytes);
            fdparse::check(alone.size() == 1 && std::holds_alternative<devsim::Request>(alone[0]),
                           "a request that is none on its own");
            const auto& same = std::get<devsim::Request>(alone[0]);
            fdparse::check(same.form == request->form && same.text == request->text &&
                               same.cmd == request->cmd && same.seq == request->seq,
                           "a request read otherwise on its own");
            out.insert(out.end(), request->bytes.begin(), request->bytes.end());
        } else {
            const auto& dropped = std::get<devsim::Dropped>(item).bytes;
            fdparse::check(!dropped.empty(), "an empty dropped run");
            out.insert(out.end(), dropped.begin(), dropped.end());
        }
    }
    fdparse::check(out == devsim::Bytes(stream.begin(), stream.end()), "bytes lost or added");
    return 0;
}

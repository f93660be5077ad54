// Writes the seed corpus: well-formed replies of each exchange in the fuzzers' input form.
#include "core/exchanges.h"
#include "core/trace.h"
#include "devsim/replies.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

using namespace std::string_view_literals;

namespace {

void write(const std::string& path, const devsim::Bytes& reply, std::uint8_t gap = 1) {
    std::ofstream out(path, std::ios::binary);
    for (std::uint8_t b : reply) {
        out.put(static_cast<char>(gap));
        out.put(static_cast<char>(b));
    }
}

/// A parser fuzzer's input: the bytes as they stand.
void writeRaw(const std::string& path, const devsim::Bytes& input) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size()));
}

/// fuzz_status's input: the fill byte, then buffer's contents.
devsim::Bytes statusInput(std::uint8_t fill, const devsim::Bytes& contents) {
    devsim::Bytes in{fill};
    in.insert(in.end(), contents.begin(), contents.end());
    return in;
}

/// fuzz_monitoring's input: n, the lead slot, the fill byte, the expected address and
/// buffer's contents.
devsim::Bytes monitoringInput(std::uint16_t n, std::uint8_t lead, const std::string& url,
                              const devsim::Bytes& contents) {
    devsim::Bytes in{static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8), lead,
                     0, static_cast<std::uint8_t>(url.size())};
    for (char c : url) {
        in.push_back(static_cast<std::uint8_t>(c));
        in.push_back(0);
    }
    in.insert(in.end(), contents.begin(), contents.end());
    return in;
}

devsim::Bytes low(std::u16string_view text) {
    devsim::Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }
    return out;
}

/// fuzz_replay's input: a trace as the programs write it, of one exchange of each form
/// and the masked access code; with formatOne, as earlier versions wrote it.
std::string traceInput(bool formatOne) {
    std::string text;
    std::chrono::milliseconds now{0};
    fd::TraceWriter writer([&](std::string_view t) { text += t; }, [&] { return now; },
                           "make_seeds", fd::SecretText(u"code-1"));
    writer.opened("/dev/ttyUSB0");
    std::uint8_t number = 0;
    const auto exchange = [&](const char* kind, std::u16string_view name, devsim::Bytes request,
                              const devsim::Bytes& reply) {
        writer.begin(kind, fd::commandName(name));
        writer.sent(request);
        now += std::chrono::milliseconds(5);
        writer.received(reply);
        writer.end(static_cast<long>(reply.size()));
    };
    exchange("SendCMD", u"readDT", low(fd::makestring(fd::readDT, number)),
             devsim::framedReply(0x21, 0x3E, devsim::bytesOf("15-03-24 10:20:30")));
    exchange("Send0D", u"code-1", low(u"\r\ncode-1\r\n"), devsim::bytesOf("\r\nOK\r\n"));
    exchange("Send0D", u"fbdata", low(u"\r\nfbdata\r\n"),
             devsim::lineReply("OK", devsim::bytesOf("\r\nLast Sent doc: 1234\r\n\r")));
    exchange("SendCmd1b", u"ping", low(fd::escapeFrame(u"ping", number)),
             devsim::escapeReply('0', devsim::bytesOf("pong")));
    if (!formatOne) {
        return text;
    }
    // The header without the version and the run's id, the lines without the id.
    std::string old;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at) + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        old += line.starts_with("== ") ? "== fdlink trace: " + line.substr(line.find(": ") + 2)
                                       : line.substr(line.find(' ') + 1);
    }
    return old;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    devsim::Bytes identity(70, '0');
    write(dir + "/sendcmd/identity", devsim::framedReply(0x21, 0x5A, identity));
    write(dir + "/sendcmd/empty", devsim::framedReply(0x21, 0x5A, {}));
    const auto dump = devsim::bytesOf("\r\nLast Sent doc: 1234\r\n\r");
    write(dir + "/send0d/dump", devsim::lineReply("OK", dump));
    write(dir + "/send0d/zero", devsim::bytesOf("\r\nOK\r\n\r\n0\r\n"));
    write(dir + "/send0d/hex", devsim::bytesOf("\r\nOK\r\n\r\n$2\r\nabc"));
    write(dir + "/sendcmd1b/pong", devsim::escapeReply('0', devsim::bytesOf("pong")));
    write(dir + "/sendcmd1b/empty", devsim::escapeReply('0', {}));

    devsim::Bytes identityData(70, '0');
    for (std::size_t i = 0; i < 8; ++i) {
        identityData[51 + i] = static_cast<std::uint8_t>("DT123456"[i]);
        identityData[60 + i] = static_cast<std::uint8_t>("02123456"[i]);
    }
    writeRaw(dir + "/status/identity", statusInput(0, identityData));
    writeRaw(dir + "/status/date", statusInput(0, devsim::bytesOf("15-03-24 10:20:30")));
    writeRaw(dir + "/status/turnover",
             statusInput(0, devsim::bytesOf("000000123405,000000000095,000000000000,"
                                            "000000000000,000000000000,000000000000,"
                                            "000000000000,000000000000,")));
    writeRaw(dir + "/status/turnover-forms",
             statusInput(' ', devsim::bytesOf("      123450;-00000123405;0000000012E1;"
                                              "0000012\0"
                                              "3405;00000012345\0;+00000000001;"
                                              "   -00123405;999999999999;"sv)));

    // Two amounts whose sum is past the largest double; the other records read as zero.
    writeRaw(dir + "/status/turnover-overflow",
             statusInput('0', devsim::bytesOf("9E307\0\0\0\0\0\0\0;9E307\0\0\0\0\0\0\0;"sv)));

    const std::string url = "http://127.0.0.1:8080/fdmon3/FDMonitorPort";
    const auto dumpText = devsim::bytesOf("State: ready\r\nLast Sent doc: 1234\r\nQueue: 0\r\n");
    writeRaw(dir + "/monitoring/dump",
             monitoringInput(static_cast<std::uint16_t>(dumpText.size()), '\n', url, dumpText));
    // Payload byte 0 in the lead slot, the rest in buffer, and the CR that is not compared.
    auto rest = devsim::bytesOf(url.substr(1) + "\r");
    writeRaw(dir + "/monitoring/address",
             monitoringInput(static_cast<std::uint16_t>(url.size()), 'h', url, rest));

    writeRaw(dir + "/replay/format2", devsim::bytesOf(traceInput(false)));
    writeRaw(dir + "/replay/format1", devsim::bytesOf(traceInput(true)));

    // fuzz_request_parser's input: the size of the pieces, then the stream.
    std::uint8_t number = 0;
    devsim::Bytes requests{4};
    for (const auto& part : {low(fd::makestring(fd::readFU, number)), low(u"\r\nfbdata\r\n"),
                             devsim::bytesOf("noise"), low(fd::escapeFrame(u"ping", number))}) {
        requests.insert(requests.end(), part.begin(), part.end());
    }
    writeRaw(dir + "/request_parser/requests", requests);
    writeRaw(dir + "/request_parser/unfinished", low(u"\x01\x01\x25\x21\x5A\r\ncode"));
    return 0;
}

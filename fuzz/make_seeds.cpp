// Writes the seed corpus: well-formed replies of each exchange in the fuzzers' input form.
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
    return 0;
}

// Writes the seed corpus: well-formed replies of each exchange in the fuzzers' input form.
#include "replies.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

void write(const std::string& path, const devsim::Bytes& reply, std::uint8_t gap = 1) {
    std::ofstream out(path, std::ios::binary);
    for (std::uint8_t b : reply) {
        out.put(static_cast<char>(gap));
        out.put(static_cast<char>(b));
    }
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
    return 0;
}

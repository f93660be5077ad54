// Holds a serial port open until its standard input closes: a second program on the port.
//   hold_port PORT          opens it with QSerialPort (Qt's lock file)
//   hold_port --flock PORT  opens it with open(2) and holds an exclusive flock, no lock file
#include <QCoreApplication>
#include <QSerialPort>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void waitForEndOfInput() {
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
}

int holdWithFlock(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return 1;
    }
    waitForEndOfInput();
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--flock") == 0) {
        return holdWithFlock(argv[2]);
    }
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: hold_port [--flock] PORT\n");
        return 2;
    }
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "%s\n", qPrintable(port.errorString()));
        return 1;
    }
    waitForEndOfInput();
    return 0;
}

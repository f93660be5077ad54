// The Win32 link's own parts, under Wine: which port names reach CreateFileW, and the read
// of the bytes the driver has queued, which must not wait for bytes that never come.
#include "platform/transport_win.h"
#include "support/devsim_process.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

/// A COM port mapped to a simulator, opened as the link opens it: overlapped, and with no
/// read time-outs, so that a read waits until all its bytes are there.
struct SimulatorPort {
    fdtest::DevsimProcess sim{{}};
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    SimulatorPort() {
        const std::wstring path = L"\\\\.\\" + std::wstring(sim.port().begin(), sim.port().end());
        port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        COMMTIMEOUTS none{};
        if (port != INVALID_HANDLE_VALUE) {
            SetCommTimeouts(port, &none);
        }
    }
    ~SimulatorPort() {
        if (port != INVALID_HANDLE_VALUE) {
            CloseHandle(port);
        }
        CloseHandle(event);
    }
    SimulatorPort(const SimulatorPort&) = delete;
    SimulatorPort& operator=(const SimulatorPort&) = delete;

    /// readQueued on its own thread; nothing when it has not ended after ten seconds, in
    /// which case the read is cancelled so that the thread can end.
    std::optional<fd::QueuedRead> readQueuedWithin(DWORD count) {
        auto read = std::async(std::launch::async,
                               [&] { return fd::readQueued(port, event, count, 100ms); });
        if (read.wait_for(10s) != std::future_status::ready) {
            CancelIoEx(port, nullptr);
            read.wait();
            return std::nullopt;
        }
        return read.get();
    }
};

TEST(DevicePath, DeviceNamesOnlyEachInTheDeviceNamespace) {
    struct Case {
        const char* name;
        std::optional<std::wstring> path;
    };
    const Case cases[] = {
        {"COM1", LR"(\\.\COM1)"},          {"com12", LR"(\\.\com12)"},
        {"CNCA0", LR"(\\.\CNCA0)"},        {R"(\\.\COM10)", LR"(\\.\COM10)"},
        {R"(\\.\CNCB0)", LR"(\\.\CNCB0)"}, {R"(\\server\share)", std::nullopt},
        {R"(\\?\C:\port)", std::nullopt},  {"//server/share", std::nullopt},
        {R"(C:\port)", std::nullopt},      {R"(\\.\UNC\server\share)", std::nullopt},
        {R"(\\.\C:)", std::nullopt},       {R"(\\.\)", std::nullopt},
        {"COM1:", std::nullopt},           {"COM 1", std::nullopt},
        {"../COM1", std::nullopt},         {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fd::devicePath(c.name), c.path) << c.name;
    }
}

TEST(ReadQueued, GivesUpOnBytesTheDriverCountedButDoesNotHandOver) {
    SimulatorPort p;
    ASSERT_NE(p.port, INVALID_HANDLE_VALUE) << GetLastError();
    // The simulator says nothing unasked: four bytes counted by a driver that miscounts.
    const auto read = p.readQueuedWithin(4);
    ASSERT_TRUE(read.has_value()) << "the read waited for bytes that never came";
    EXPECT_EQ(read->bytes.size(), 0u);
    EXPECT_EQ(read->error, 0u) << "giving up is no failure of the port";
}

TEST(ReadQueued, TakesTheBytesThatAreQueued) {
    SimulatorPort p;
    ASSERT_NE(p.port, INVALID_HANDLE_VALUE) << GetLastError();
    // A framed identity request; the reply is 87 bytes.
    const std::string request = "\x01\x25\x21\x5A\x31\x05\x30\x30\x3D\x36\x03";
    OVERLAPPED ov{};
    ov.hEvent = p.event;
    DWORD written = 0;
    if (!WriteFile(p.port, request.data(), static_cast<DWORD>(request.size()), nullptr, &ov)) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    ASSERT_TRUE(GetOverlappedResult(p.port, &ov, &written, TRUE));
    COMSTAT status{};
    DWORD errors = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ClearCommError(p.port, &errors, &status) && status.cbInQue < 87 &&
           std::chrono::steady_clock::now() < deadline) {
        Sleep(10);
    }
    ASSERT_EQ(status.cbInQue, 87u);
    const auto read = p.readQueuedWithin(status.cbInQue);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->error, 0u);
    ASSERT_EQ(read->bytes.size(), 87u);
    EXPECT_EQ(read->bytes.front(), 0x01);
    EXPECT_EQ(read->bytes.back(), 0x03);
}

} // namespace

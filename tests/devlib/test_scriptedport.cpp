// The library's request logic on a scripted port: a device side in this process
// that can do what a real terminal only does now and then, such as delivering
// bytes without a single gap for as long as it likes.
#include "devicereply.h"
#include "protocol.h"
#include "serialport.h"
#include "veskLibrary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

// A stream ends by itself after this long, so a library that cannot stop
// reading fails a time check instead of hanging the test.
constexpr auto kMaxStream = std::chrono::milliseconds(2000);
// Scheduling slack on a loaded two-core machine, on top of the library's own limits.
constexpr double kSlackMs = 40;
constexpr int kPosition = 7;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The device side: answers identify and position, or streams noise.
struct Script
{
    bool streaming = false;
    Clock::time_point streamEnd;
    std::deque<uint8_t> pending;
    vesk::FrameDecoder decoder;

    void startStream()
    {
        streaming = true;
        streamEnd = Clock::now() + kMaxStream;
    }
    bool stillStreaming()
    {
        if (streaming && Clock::now() >= streamEnd)
            streaming = false;
        return streaming;
    }
    void answer(const vesk::Frame &request)
    {
        uint8_t frame[vesk::kMaxFrame];
        const size_t size = vesktest::encodeDeviceReply(request, kPosition, frame);
        pending.insert(pending.end(), frame, frame + size);
    }
};

Script g_script;

} // namespace

// The port layer the library is built on, played by g_script.
namespace vesk {

struct SerialPort
{
};

int resolvePort(const std::string &name, std::string &path)
{
    path = name;
    return VESK_OK;
}

int openPort(const std::string &, SerialPort **port)
{
    *port = new SerialPort;
    return VESK_OK;
}

void closePort(SerialPort *port) { delete port; }

int writePort(SerialPort *, const uint8_t *data, size_t size, int)
{
    for (size_t used = 0; used < size;) {
        Frame request;
        bool got = false;
        used += g_script.decoder.decode(data + used, size - used, request, got);
        if (got && !g_script.stillStreaming())
            g_script.answer(request);
    }
    return VESK_OK;
}

int readPort(SerialPort *, uint8_t *buf, size_t size, int timeoutMs)
{
    if (g_script.stillStreaming()) {
        static const char kNoise[] = "RING\r\nNO CARRIER\r\n";
        for (size_t i = 0; i < size; ++i)
            buf[i] = uint8_t(kNoise[i % (sizeof kNoise - 1)]);
        return int(size);
    }
    if (g_script.pending.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return 0;
    }
    size_t n = 0;
    while (n < size && !g_script.pending.empty()) {
        buf[n++] = g_script.pending.front();
        g_script.pending.pop_front();
    }
    return int(n);
}

int listPortNames(std::vector<std::string> &) { return VESK_OK; }

std::string portDirectory() { return std::string(); }

} // namespace vesk

namespace {

class ScriptedPort : public ::testing::Test
{
protected:
    void SetUp() override { g_script = Script(); }
    void TearDown() override
    {
        if (m_handle > 0)
            closeSerial(m_handle);
    }
    DeviceHandle m_handle = 0;
};

TEST_F(ScriptedPort, EndlessStreamCannotHoldTheHandshake)
{
    g_script.startStream();
    const auto start = Clock::now();
    m_handle = openSerial("chatter");
    EXPECT_EQ(m_handle, VESK_E_NOT_DEVICE);
    EXPECT_LE(msSince(start), VESK_ANSWER_TIMEOUT_MS + kSlackMs);
}

TEST_F(ScriptedPort, EndlessStreamCannotHoldPolling)
{
    m_handle = openSerial("device");
    ASSERT_GT(m_handle, 0) << veskErrorText(m_handle);
    ASSERT_EQ(getHolePos(m_handle), kPosition);

    g_script.startStream();
    auto start = Clock::now();
    EXPECT_EQ(getHolePos(m_handle), VESK_E_TIMEOUT);
    EXPECT_LE(msSince(start), VESK_ANSWER_TIMEOUT_MS + kSlackMs);
    double longest = 0;
    for (int i = 0; i < 10; ++i) {
        start = Clock::now();
        EXPECT_EQ(getHolePos(m_handle), VESK_E_TIMEOUT);
        longest = std::max(longest, msSince(start));
    }
    EXPECT_LE(longest, 10 + kSlackMs / 4) << "a stalled device must stay quick while it streams";

    // Once the stream stops, the device's next answer is taken (it comes at once here).
    g_script.streaming = false;
    EXPECT_EQ(getHolePos(m_handle), kPosition);
}

} // namespace

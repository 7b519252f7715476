// The library's request logic on a scripted port: a device side in this process
// that can do what a real terminal only does now and then, such as delivering
// bytes without a single gap for as long as it likes.
#include "devicereply.h"
#include "portdescription.h"
#include "protocol.h"
#include "serialport.h"
#include "veskLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// A stream ends by itself after this long, so a library that cannot stop
// reading fails a time check instead of hanging the test.
constexpr auto kMaxStream = std::chrono::milliseconds(2000);
// A call on a streaming port reads flat out until its wait ends, so on a busy
// machine it takes longer than the wait; one that reads until the stream ends
// takes kMaxStream. Between the two.
constexpr double kStreamCallBoundMs
    = (VESK_ANSWER_TIMEOUT_MS + std::chrono::duration<double, std::milli>(kMaxStream).count()) / 2;
// What a call that waited the full answer timeout takes at least, as timed
// here: the bound for a call that must not have waited it, which a busy
// machine, making calls only longer, cannot turn into a failure of its own.
constexpr double kFullWaitMs = VESK_ANSWER_TIMEOUT_MS - 1;
constexpr int kPosition = 7;
// A trickling port's time between bytes: several per answer wait, far too few
// in one to complete the longest frame a false start can announce.
constexpr int kTrickleMs = 5;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What happens to the device's next answers, one entry per answer.
enum class Fault {
    None,
    Lost, // never arrives
    Damaged, // arrives with a byte changed
    OtherValue, // a valid answer that holds another serial number
};

// What a streaming port sends.
enum class Stream {
    Noise, // modem chatter, no frame at all
    // Position replies with sequence number 0, which no request of a test
    // uses: valid frames that answer nothing.
    StrayReplies,
    // The echo of a position request for every sequence number, so some carry
    // the one of the request being waited for, but not its reply command.
    Echoes,
};

const char *streamName(Stream s)
{
    return s == Stream::Noise ? "Noise" : s == Stream::StrayReplies ? "StrayReplies" : "Echoes";
}

void PrintTo(Stream s, std::ostream *os) { *os << streamName(s); }

std::vector<uint8_t> streamBytes(Stream s)
{
    if (s == Stream::Noise) {
        const std::string noise = "RING\r\nNO CARRIER\r\n";
        return std::vector<uint8_t>(noise.begin(), noise.end());
    }
    std::vector<uint8_t> bytes;
    uint8_t frame[vesk::kMaxFrame];
    const uint8_t position[] = {0, kPosition};
    for (int seq = 0; seq < 256; ++seq) {
        const size_t size = s == Stream::StrayReplies
            ? vesk::encodeFrame(0, vesk::kCmdPosition | vesk::kReplyFlag, position, 2, frame)
            : vesk::encodeFrame(uint8_t(seq), vesk::kCmdPosition, nullptr, 0, frame);
        // Each request makes the library start reading afresh, possibly inside a
        // frame: a start byte inside one would then begin a candidate that fails
        // its check, rightly reported as a damaged answer. Leaving out the frames
        // that hold one keeps the stream undamaged wherever a read begins.
        if (std::memchr(frame + 1, vesk::kFrameStart, size - 1))
            continue;
        bytes.insert(bytes.end(), frame, frame + size);
    }
    return bytes;
}

// The device side: answers identify, position and the serial-number requests,
// or streams.
struct Script
{
    bool streaming = false;
    Stream stream = Stream::Noise;
    size_t streamAt = 0; // where in the endless stream the next read goes on
    Clock::time_point streamEnd;
    std::deque<uint8_t> pending;
    vesk::FrameDecoder decoder;
    std::string serial = "OLD-1";
    bool storing = true; // whether a write takes effect (it is answered as stored either way)
    bool locked = false;
    std::deque<Fault> faults;
    std::vector<uint8_t> requests; // the commands received, in order
    std::vector<uint8_t> before; // sent once, in front of the next answer
    // Once the answers are read, one filler byte for every read, however short
    // its wait: the port never falls quiet.
    bool trickle = false;

    void startStream(Stream kind = Stream::Noise)
    {
        streaming = true;
        stream = kind;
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
        requests.push_back(request.cmd);
        uint8_t frame[vesk::kMaxFrame];
        size_t size = vesktest::encodeDeviceReply(request, kPosition, frame);
        const uint8_t reply = request.cmd | vesk::kReplyFlag;
        const auto *stored = reinterpret_cast<const uint8_t *>(serial.data());
        if (request.cmd == vesk::kCmdWriteSerial && locked) {
            const uint8_t refusal[2] = {request.cmd, vesk::kRefuseLocked};
            size = vesk::encodeFrame(request.seq, vesk::kCmdRefused, refusal, 2, frame);
        } else if (request.cmd == vesk::kCmdWriteSerial) {
            if (storing)
                serial.assign(reinterpret_cast<const char *>(request.payload), request.len);
            // Confirms what was asked, whether or not it took.
            size = vesk::encodeFrame(request.seq, reply, request.payload, request.len, frame);
        } else if (request.cmd == vesk::kCmdSerial) {
            size = vesk::encodeFrame(request.seq, reply, stored, serial.size(), frame);
        }
        const Fault fault = faults.empty() ? Fault::None : faults.front();
        if (!faults.empty())
            faults.pop_front();
        if (fault == Fault::Lost)
            return;
        if (fault == Fault::Damaged)
            frame[size - 1] ^= 0x5A;
        if (fault == Fault::OtherValue) {
            static const uint8_t other[] = {'X', 'Y', 'Z'};
            size = vesk::encodeFrame(request.seq, reply, other, sizeof other, frame);
        }
        pending.insert(pending.end(), before.begin(), before.end());
        before.clear();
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

int resolvePort(const std::string &name, std::string &path, int &)
{
    path = name;
    return VESK_OK;
}

int openPort(const std::string &, SerialPort **port, int &)
{
    *port = new SerialPort;
    return VESK_OK;
}

void closePort(SerialPort *port) { delete port; }

int writePort(SerialPort *, const uint8_t *data, size_t size, int, int &)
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

int readPort(SerialPort *, uint8_t *buf, size_t size, int timeoutMs, int &)
{
    if (g_script.stillStreaming()) {
        static const std::vector<uint8_t> kStreams[] = {
            streamBytes(Stream::Noise),
            streamBytes(Stream::StrayReplies),
            streamBytes(Stream::Echoes),
        };
        const std::vector<uint8_t> &stream = kStreams[int(g_script.stream)];
        for (size_t i = 0; i < size; ++i) {
            buf[i] = stream[g_script.streamAt];
            g_script.streamAt = (g_script.streamAt + 1) % stream.size();
        }
        return int(size);
    }
    if (g_script.pending.empty() && g_script.trickle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, kTrickleMs)));
        buf[0] = 0x00;
        return 1;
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

int listPortNames(std::vector<std::string> &, int &) { return VESK_OK; }

std::string portDirectory() { return std::string(); }

int describePortName(const std::string &, const std::string &, PortFields &, int &) { return VESK_OK; }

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

// Tests that time the library's calls: ctest runs them one at a time
// (tests/devlib/CMakeLists.txt).
class Timing : public ScriptedPort
{
};

class Streaming : public Timing, public ::testing::WithParamInterface<Stream>
{
};

TEST_P(Streaming, EndlessStreamCannotHoldTheHandshake)
{
    g_script.startStream(GetParam());
    const auto start = Clock::now();
    m_handle = openSerial("chatter");
    EXPECT_EQ(m_handle, VESK_E_NOT_DEVICE);
    EXPECT_LE(msSince(start), kStreamCallBoundMs);
}

// Only the device's reply to a request shows that it answers again: neither
// noise nor valid frames that answer nothing may keep a stalled device at the
// full wait, and a frame with the request's sequence number but another
// command is no answer.
TEST_P(Streaming, EndlessStreamCannotHoldPolling)
{
    m_handle = openSerial("device");
    ASSERT_GT(m_handle, 0) << veskErrorText(m_handle);
    ASSERT_EQ(getHolePos(m_handle), kPosition);

    g_script.startStream(GetParam());
    auto start = Clock::now();
    EXPECT_EQ(getHolePos(m_handle), VESK_E_TIMEOUT);
    EXPECT_LE(msSince(start), kStreamCallBoundMs);
    std::vector<double> took;
    for (int i = 0; i < 10; ++i) {
        start = Clock::now();
        EXPECT_EQ(getHolePos(m_handle), VESK_E_TIMEOUT);
        took.push_back(msSince(start));
    }
    // Each of these polls reads the stream flat out for its short wait, so on
    // a loaded machine it takes a few times that, and one may lose the
    // processor altogether; a library that cannot stop reading the stream
    // makes every poll take the full answer timeout.
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[took.size() - 2], kFullWaitMs)
        << "a stalled device must stay quick while it streams";
    EXPECT_LE(took.back(), kStreamCallBoundMs);

    // Once the stream stops, the device's next answer is taken (it comes at once here).
    g_script.streaming = false;
    EXPECT_EQ(getHolePos(m_handle), kPosition);
}

INSTANTIATE_TEST_SUITE_P(Timing, Streaming,
    ::testing::Values(Stream::Noise, Stream::StrayReplies, Stream::Echoes),
    [](const ::testing::TestParamInfo<Stream> &info) { return streamName(info.param); });

// A serial-number write whose answer goes missing: the device may have stored
// the value, so the library asks once what it holds before it answers.
struct WriteCase
{
    const char *name;
    bool storing;
    std::vector<Fault> faults; // the write's answer, then the read-back's
    int32_t expected;
    const char *storedAfter;
    size_t requests; // write and read-back requests sent
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class SerialWrite : public ScriptedPort, public ::testing::WithParamInterface<WriteCase>
{
};

TEST_P(SerialWrite, ReportsWhatTheDeviceHolds)
{
    const WriteCase &c = GetParam();
    m_handle = openSerial("device");
    ASSERT_GT(m_handle, 0) << veskErrorText(m_handle);
    g_script.requests.clear();
    g_script.storing = c.storing;
    g_script.faults.assign(c.faults.begin(), c.faults.end());

    EXPECT_EQ(writeDevSerial(m_handle, "NEW-2", 5), c.expected) << veskErrorText(c.expected);
    EXPECT_EQ(g_script.serial, c.storedAfter);
    EXPECT_EQ(g_script.requests.size(), c.requests);
    EXPECT_EQ(g_script.requests.front(), vesk::kCmdWriteSerial);
    if (c.requests > 1) {
        EXPECT_EQ(g_script.requests[1], vesk::kCmdSerial);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SerialWrite,
    ::testing::Values(WriteCase {"Confirmed", true, {}, VESK_OK, "NEW-2", 1},
        WriteCase {"LostButStored", true, {Fault::Lost}, VESK_OK, "NEW-2", 2},
        WriteCase {"DamagedButStored", true, {Fault::Damaged}, VESK_OK, "NEW-2", 2},
        WriteCase {"LostNotStored", false, {Fault::Lost}, VESK_E_TIMEOUT, "OLD-1", 2},
        WriteCase {"DamagedNotStored", false, {Fault::Damaged}, VESK_E_PROTOCOL, "OLD-1", 2},
        WriteCase {"OtherValueNotStored", false, {Fault::OtherValue}, VESK_E_PROTOCOL, "OLD-1", 2},
        WriteCase {
            "NeitherAnswerCame", true, {Fault::Lost, Fault::Lost}, VESK_E_UNCONFIRMED, "NEW-2", 2},
        WriteCase {"ReadBackDamaged", false, {Fault::Damaged, Fault::Damaged}, VESK_E_UNCONFIRMED,
            "OLD-1", 2}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return info.param.name; });

TEST_F(ScriptedPort, SerialNumberAnswersOutsideOneTo31BytesAreDamaged)
{
    m_handle = openSerial("device");
    ASSERT_GT(m_handle, 0);
    for (const std::string &value : {std::string(), std::string(VESK_SERIAL_MAX + 1, 'S')}) {
        SCOPED_TRACE(value.size());
        g_script.serial = value;
        char buf[64] = "untouched";
        EXPECT_EQ(getSerialNumber(m_handle, buf, sizeof buf), VESK_E_PROTOCOL);
        EXPECT_STREQ(buf, "");
    }
    g_script.serial = "S";
    char buf[64] = {};
    EXPECT_EQ(getSerialNumber(m_handle, buf, sizeof buf), VESK_OK);
    EXPECT_STREQ(buf, "S");
}

TEST_F(ScriptedPort, RefusedWriteIsNotReadBack)
{
    m_handle = openSerial("device");
    ASSERT_GT(m_handle, 0);
    g_script.requests.clear();
    g_script.locked = true;
    EXPECT_EQ(writeDevSerial(m_handle, "NEW-3", 5), VESK_E_REFUSED);
    EXPECT_EQ(g_script.requests.size(), 1u);
    EXPECT_EQ(g_script.serial, "OLD-1");
}

// A serial number that holds a whole frame of the sequence number and reply
// code its read will have: "SN", the frame, "Z".
std::string serialHoldingAFrame(uint8_t seq)
{
    const uint8_t evil[] = {'E', 'V', 'I', 'L'};
    uint8_t inner[vesk::kMaxFrame];
    const size_t size
        = vesk::encodeFrame(seq, vesk::kCmdSerial | vesk::kReplyFlag, evil, sizeof evil, inner);
    return "SN" + std::string(reinterpret_cast<const char *>(inner), size) + "Z";
}

TEST_F(Timing, FrameInsideAValueIsData)
{
    m_handle = openSerial("device");
    ASSERT_GT(m_handle, 0);
    // The read of the serial number is the handle's second request.
    const std::string value = serialHoldingAFrame(2);
    ASSERT_EQ(value.size(), 13u);
    ASSERT_EQ(value.find('\0'), std::string::npos);
    g_script.serial = value;
    char buf[64] = {};
    EXPECT_EQ(getSerialNumber(m_handle, buf, sizeof buf), VESK_OK);
    EXPECT_EQ(std::string(buf), value);

    // Such a value is never sent: a device could take the frame in it as a request.
    g_script.requests.clear();
    const auto start = Clock::now();
    EXPECT_EQ(writeDevSerial(m_handle, value.data(), int32_t(value.size())), VESK_E_FRAME_IN_VALUE);
    EXPECT_LT(msSince(start), kFullWaitMs);
    EXPECT_TRUE(g_script.requests.empty());
    EXPECT_NE(std::strstr(veskErrorText(VESK_E_FRAME_IN_VALUE), "frame"), nullptr);
    // The same bytes with the frame damaged are an ordinary value.
    std::string harmless = value;
    harmless[10] ^= 0x10;
    EXPECT_EQ(writeDevSerial(m_handle, harmless.data(), int32_t(harmless.size())), VESK_OK);
    EXPECT_EQ(g_script.serial, harmless);
}

// Noise that starts like a long frame in front of the answer: the answer is
// taken once no more bytes come, well within the wait.
TEST_F(Timing, AnswerBehindAFalseStartIsTaken)
{
    m_handle = openSerial("device");
    ASSERT_GT(m_handle, 0);
    g_script.before = {vesk::kFrameStart, 0x07, 0x02, 0x40};
    const auto start = Clock::now();
    EXPECT_EQ(getHolePos(m_handle), kPosition);
    EXPECT_LT(msSince(start), kFullWaitMs);
    EXPECT_EQ(getHolePos(m_handle), kPosition);
}

// The same false start with bytes trickling in after the answer, never a
// gap: the answer waits behind it until the wait ends, and is taken then,
// not reported as a timeout.
TEST_F(ScriptedPort, AnswerBehindAFalseStartIsTakenWhenTheWaitEnds)
{
    m_handle = openSerial("device");
    ASSERT_GT(m_handle, 0);
    static_assert(VESK_ANSWER_TIMEOUT_MS / kTrickleMs + 1 < 0x40 + vesk::kCrcSize,
        "the trickle must not complete the false start within one wait");
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        g_script.before = {vesk::kFrameStart, 0x00, 0x00, 0x40};
        g_script.trickle = true;
        char buf[64] = {};
        EXPECT_EQ(getSerialNumber(m_handle, buf, sizeof buf), VESK_OK);
        EXPECT_STREQ(buf, "OLD-1");
        g_script.trickle = false;
    }
}

} // namespace

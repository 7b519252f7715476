// Frame codec: CRC, encoding and the stream decoder's resynchronisation.
#include "protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame(uint8_t seq, uint8_t cmd, const Bytes &payload)
{
    uint8_t out[kMaxFrame];
    const size_t n = encodeFrame(seq, cmd, payload.data(), payload.size(), out);
    return Bytes(out, out + n);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Expected
{
    uint8_t seq;
    uint8_t cmd;
    Bytes payload;
};

struct DecoderCase
{
    std::string name;
    Bytes input;
    std::vector<Expected> frames;
    uint32_t badFrames;
};

std::vector<Expected> decodeAll(const Bytes &input, size_t chunk, FrameDecoder &dec)
{
    std::vector<Expected> got;
    for (size_t off = 0; off < input.size();) {
        const size_t n = std::min(chunk, input.size() - off);
        size_t used = 0;
        while (used < n) {
            Frame f;
            bool ready = false;
            used += dec.decode(input.data() + off + used, n - used, f, ready);
            if (ready)
                got.push_back({f.seq, f.cmd, Bytes(f.payload, f.payload + f.len)});
        }
        off += n;
    }
    // The input ends: nothing more comes for the candidates still incomplete.
    Frame f;
    while (dec.settle(f))
        got.push_back({f.seq, f.cmd, Bytes(f.payload, f.payload + f.len)});
    return got;
}

Bytes damaged(Bytes b, size_t index)
{
    b[index] ^= 0x40;
    return b;
}

Bytes without(Bytes b, size_t index)
{
    b.erase(b.begin() + long(index));
    return b;
}

const Bytes kPos = frame(1, 0x82, {0x00, 0x05});
const Bytes kText = frame(2, 0x83, {'1', '.', '2'});
const Bytes kMax = frame(3, 0x84, Bytes(kMaxPayload, 0xA5));
// A serial number that holds a whole valid frame, and the reply carrying it.
const Bytes kInner = frame(2, 0x84, {'E', 'V', 'I', 'L'});
const Bytes kHolding = cat({{'S', 'N'}, kInner, {'Z'}});
const Bytes kOuter = frame(2, 0x84, kHolding);

std::vector<DecoderCase> decoderCases()
{
    return {
        {"one frame", kPos, {{1, 0x82, {0, 5}}}, 0},
        {"empty payload", frame(9, 0x01, {}), {{9, 0x01, {}}}, 0},
        {"largest payload, made of start bytes", kMax, {{3, 0x84, Bytes(kMaxPayload, 0xA5)}}, 0},
        {"two frames back to back", cat({kPos, kText}),
            {{1, 0x82, {0, 5}}, {2, 0x83, {'1', '.', '2'}}}, 0},
        {"noise before a frame", cat({{0x00, 0x13, 0xFF}, kPos}), {{1, 0x82, {0, 5}}}, 0},
        // A fake start with a large length must not swallow the frame that follows.
        {"false start with long length", cat({{0xA5, 0x07, 0x02, 0x40}, kPos}), {{1, 0x82, {0, 5}}},
            0},
        {"false start with invalid length", cat({{0xA5, 0x07, 0x02, 0xFF}, kPos}),
            {{1, 0x82, {0, 5}}}, 0},
        {"bad checksum", damaged(kPos, kPos.size() - 1), {}, 1},
        {"damaged payload then good frame", cat({damaged(kText, 5), kPos}), {{1, 0x82, {0, 5}}}, 1},
        {"dropped byte then good frame", cat({without(kText, 4), kPos}), {{1, 0x82, {0, 5}}}, 1},
        {"length above the maximum", cat({{0xA5, 1, 2, uint8_t(kMaxPayload + 1), 0, 0}, kPos}),
            {{1, 0x82, {0, 5}}}, 0},
        // The frame that starts first is the one sent; one inside its payload is data.
        {"frame inside a payload", kOuter, {{2, 0x84, kHolding}}, 0},
        {"frame inside a payload, then another", cat({kOuter, kPos}),
            {{2, 0x84, kHolding}, {1, 0x82, {0, 5}}}, 0},
        // Once no more bytes come, the frames behind a false start are taken in order.
        {"two frames behind a false start", cat({{0xA5, 0x07, 0x02, 0x40}, kPos, kText}),
            {{1, 0x82, {0, 5}}, {2, 0x83, {'1', '.', '2'}}}, 0},
        {"header only", {0xA5, 1, 0x82}, {}, 0},
        {"noise only", Bytes(300, 0x5A), {}, 0},
    };
}

} // namespace

TEST(Crc16, MatchesTheCcittFalseCheckValue)
{
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16(text, sizeof text), 0x29B1);
}

TEST(FrameEncoder, RejectsOverlongPayloadAndLaysOutHeader)
{
    uint8_t out[kMaxFrame + 8];
    const Bytes big(kMaxPayload + 1, 1);
    EXPECT_EQ(encodeFrame(1, 2, big.data(), big.size(), out), 0u);

    const uint8_t payload[] = {0xAB};
    ASSERT_EQ(encodeFrame(7, 0x02, payload, 1, out), 7u);
    EXPECT_EQ(out[0], kFrameStart);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[2], 0x02);
    EXPECT_EQ(out[3], 1);
    EXPECT_EQ(out[4], 0xAB);
    const uint16_t crc = crc16(out + 1, 4);
    EXPECT_EQ(out[5], crc >> 8);
    EXPECT_EQ(out[6], crc & 0xFF);
}

// Every case is fed whole and byte by byte: a frame split across reads must
// decode exactly like one that arrives at once.
TEST(FrameDecoder, Table)
{
    for (const auto &c : decoderCases()) {
        for (const size_t chunk : {c.input.size() == 0 ? size_t(1) : c.input.size(), size_t(1)}) {
            SCOPED_TRACE(c.name + (chunk == 1 ? " (byte by byte)" : " (whole)"));
            FrameDecoder dec;
            const auto got = decodeAll(c.input, chunk, dec);
            ASSERT_EQ(got.size(), c.frames.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].seq, c.frames[i].seq);
                EXPECT_EQ(got[i].cmd, c.frames[i].cmd);
                EXPECT_EQ(got[i].payload, c.frames[i].payload);
            }
            EXPECT_EQ(dec.badFrames(), c.badFrames);
        }
    }
}

TEST(FrameDecoder, ResetForgetsAHalfFrame)
{
    FrameDecoder dec;
    const Bytes half(kText.begin(), kText.begin() + 4);
    decodeAll(half, half.size(), dec);
    dec.reset();
    // Without the reset the tail would join the old header and the frame be lost.
    const auto got = decodeAll(kPos, kPos.size(), dec);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].seq, 1);
}

// A complete frame behind an earlier start that may still become a frame
// waits until the receiver knows no more bytes are coming.
TEST(FrameDecoder, LaterFrameWaitsForAnEarlierStart)
{
    FrameDecoder dec;
    const Bytes input = cat({{0xA5, 0x07, 0x02, 0x10}, kPos});
    Frame f;
    bool got = false;
    EXPECT_EQ(dec.decode(input.data(), input.size(), f, got), input.size());
    EXPECT_FALSE(got);
    EXPECT_TRUE(dec.holding());
    ASSERT_TRUE(dec.settle(f));
    EXPECT_EQ(f.seq, 1);
    EXPECT_FALSE(dec.holding());
    EXPECT_FALSE(dec.settle(f));

    // The earlier start completes as a damaged frame: the one behind it is
    // taken at once, without settling.
    dec.reset();
    const Bytes shortStart = {0xA5, 0x07, 0x02, 0x03};
    const Bytes both = cat({shortStart, kPos});
    got = false;
    size_t used = 0;
    while (used < both.size() && !got)
        used += dec.decode(both.data() + used, both.size() - used, f, got);
    ASSERT_TRUE(got);
    EXPECT_EQ(f.seq, 1);
    EXPECT_EQ(dec.badFrames(), 1u);
}

// What the decoder throws away is kept, in order and up to the cap, only
// while someone asks for it.
TEST(FrameDecoder, KeepsTheBytesItThrowsAway)
{
    Bytes damaged = frame(3, 0x82, {0x12, 0x34});
    damaged.back() ^= 0x01;
    const Bytes noise = {0x00, 0x13, 0x7f};
    const Bytes input = cat({noise, damaged, kPos});
    FrameDecoder dec;
    DroppedBytes kept;
    dec.keepDropped(&kept);
    ASSERT_EQ(decodeAll(input, input.size(), dec).size(), 1u);
    EXPECT_EQ(Bytes(kept.bytes, kept.bytes + kept.count), cat({noise, damaged}));
    EXPECT_EQ(kept.leftOut, 0u);

    // More than fits: the first ones, and how many more there were.
    kept.clear();
    Bytes flood(DroppedBytes::kCapacity + 50);
    for (size_t i = 0; i < flood.size(); ++i)
        flood[i] = uint8_t(i % 0x80);
    ASSERT_EQ(decodeAll(cat({flood, kPos}), flood.size() + kPos.size(), dec).size(), 1u);
    EXPECT_EQ(Bytes(kept.bytes, kept.bytes + kept.count),
        Bytes(flood.begin(), flood.begin() + DroppedBytes::kCapacity));
    EXPECT_EQ(kept.leftOut, 50u);
    EXPECT_EQ(dec.droppedBytes(), noise.size() + damaged.size() + flood.size());

    // No longer asked for: nothing is added.
    dec.keepDropped(nullptr);
    kept.clear();
    decodeAll(cat({noise, kPos}), noise.size() + kPos.size(), dec);
    EXPECT_EQ(kept.count, 0u);
}

TEST(ContainsFrame, FindsOnlyWholeValidFrames)
{
    EXPECT_TRUE(containsFrame(kHolding.data(), kHolding.size()));
    EXPECT_TRUE(containsFrame(kInner.data(), kInner.size()));
    const Bytes damagedInside = cat({{'S', 'N'}, damaged(kInner, 5), {'Z'}});
    EXPECT_FALSE(containsFrame(damagedInside.data(), damagedInside.size()));
    const Bytes cut(kInner.begin(), kInner.end() - 1);
    EXPECT_FALSE(containsFrame(cut.data(), cut.size()));
    const Bytes plain = {'V', 'S', '-', 0xA5, 0x01, 0x02};
    EXPECT_FALSE(containsFrame(plain.data(), plain.size()));
}

// libFuzzer target for the frame decoder: any byte stream, in any split, must
// decode without a fault, and only to frames whose bytes came in the stream:
// at the end of what was consumed, or (a frame that waited behind a longer
// candidate) somewhere before it.
#include "protocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace vesk;

namespace {

// A decoded frame must be exactly what its bytes in the stream said.
void checkFrame(const Frame &f, const uint8_t *seen, size_t seenSize)
{
    if (f.len > kMaxPayload)
        abort();
    uint8_t again[kMaxFrame];
    const size_t frameSize = encodeFrame(f.seq, f.cmd, f.payload, f.len, again);
    if (frameSize != kHeaderSize + f.len + kCrcSize
        || std::search(seen, seen + seenSize, again, again + frameSize) == seen + seenSize)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the stream is cut into reads.
    const size_t chunk = 1 + data[0] % 32;
    ++data;
    --size;

    FrameDecoder dec;
    for (size_t off = 0; off < size;) {
        const size_t n = size - off < chunk ? size - off : chunk;
        size_t used = 0;
        while (used < n) {
            Frame f;
            bool got = false;
            const size_t step = dec.decode(data + off + used, n - used, f, got);
            // No progress is allowed only for a frame that was already complete.
            if ((step == 0 && !got) || step > n - used)
                abort();
            used += step;
            if (got)
                checkFrame(f, data, off + used);
        }
        off += n;
    }
    // The stream ends: what waited behind incomplete candidates comes out, and
    // then nothing is left that could.
    Frame f;
    for (size_t frames = 0; dec.settle(f); ++frames) {
        checkFrame(f, data, size);
        if (frames > size)
            abort();
    }
    if (dec.holding())
        abort();
    return 0;
}

// libFuzzer target for the frame decoder: any byte stream, in any split, must
// decode without a fault, and only to frames that re-encode to valid bytes.
#include "protocol.h"

#include <cstdlib>
#include <cstring>

using namespace vesk;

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
            if (step == 0 || step > n - used)
                abort(); // no progress, or more taken than given
            used += step;
            if (!got)
                continue;
            if (f.len > kMaxPayload)
                abort();
            // A decoded frame must be exactly what its bytes in the stream said.
            uint8_t again[kMaxFrame];
            const size_t frameSize = encodeFrame(f.seq, f.cmd, f.payload, f.len, again);
            if (frameSize != kHeaderSize + f.len + kCrcSize || off + used < frameSize
                || std::memcmp(again, data + off + used - frameSize, frameSize) != 0)
                abort();
        }
        off += n;
    }
    return 0;
}

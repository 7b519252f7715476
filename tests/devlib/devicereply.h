#ifndef DEVICEREPLY_H
#define DEVICEREPLY_H

#include "protocol.h"

#include <cstddef>
#include <cstdint>

namespace vesktest {

// The frame a well-behaved device at `position` sends back for an identify or
// a position request, written to `frame` (vesk::kMaxFrame bytes); 0 for any
// other request, which such a device leaves unanswered.
inline size_t encodeDeviceReply(const vesk::Frame &request, uint8_t position, uint8_t *frame)
{
    static const uint8_t identify[] = {'V', 'E', 'S', 'K', vesk::kProtocolVersion, 0, 8};
    const uint8_t positionData[] = {0, position};
    const uint8_t reply = request.cmd | vesk::kReplyFlag;
    if (request.cmd == vesk::kCmdIdentify)
        return vesk::encodeFrame(request.seq, reply, identify, sizeof identify, frame);
    if (request.cmd == vesk::kCmdPosition)
        return vesk::encodeFrame(request.seq, reply, positionData, sizeof positionData, frame);
    return 0;
}

} // namespace vesktest

#endif // DEVICEREPLY_H

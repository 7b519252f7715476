#ifndef VESKSTUB_H
#define VESKSTUB_H

// Scripted stand-in for the device library: each function answers with a
// scripted result and buffer content, and every call is recorded with its
// arguments, so window code can be driven through every library outcome.

#include <cstdint>
#include <string>
#include <vector>

namespace VeskStub {

struct Call
{
    std::string function;
    int32_t handle = 0; // handle argument, 0 where the function takes none
    std::string text; // port name, or the bytes passed to writeDevSerial
    int32_t size = 0; // buffer size or byte count passed
};

// Back to defaults: every result 0 (openSerial 1), empty buffers, no calls.
void reset();

// The result a function gives from now on.
void setResult(const std::string &function, int32_t result);
// Results given once each, in order, before the lasting one applies again.
void queueResults(const std::string &function, const std::vector<int32_t> &results);
// Bytes copied into the caller's buffer (cut at its size; no NUL is added, so
// content as long as the buffer fills it to the last byte).
void setBuffer(const std::string &function, const std::string &bytes);

// describePort's line for a port, given as the library gives it (with its
// NUL when it fits, else VESK_E_BUFFER_TOO_SMALL); a port without one gives
// VESK_E_NO_SUCH_PORT.
void setDescription(const std::string &port, const std::string &line);

// Off by default. When on, buffers are filled as the library fills them: the
// bytes and a NUL when both fit, else an empty string and
// VESK_E_BUFFER_TOO_SMALL, whatever result is scripted.
void setStrictBuffers(bool strict);

const std::vector<Call> &calls();
std::vector<Call> callsTo(const std::string &function);
void clearCalls();

} // namespace VeskStub

#endif // VESKSTUB_H

/*
 * Answers the device library's C functions from a script held in one shared object, so tests
 * choose the outcomes and can read back what was asked. The VeskStub functions write that script,
 * and the extern "C" functions read it. A typical library call is first logged with its arguments,
 * then fills the caller's buffer if it has one, then takes its result from the queue, the lasting
 * result or a default, in that order. State persists between calls until reset, so a test resets
 * before it scripts anything.
 */
#include "veskstub.h"

#include "veskLibrary.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

namespace {

struct Script
{
    std::map<std::string, int32_t> results;
    std::map<std::string, std::deque<int32_t>> queued;
    std::map<std::string, std::string> buffers;
    std::map<std::string, std::string> descriptions;
    bool strictBuffers = false;
    std::vector<VeskStub::Call> calls;
};

Script &script()
{
    // Built on first use and shared by both halves, so a setting made through VeskStub is seen by
    // the next library call.
    static Script s;
    return s;
}

int32_t answer(const std::string &function)
{
    // Queued results win and are used up: with 3 and 4 queued over a lasting 5, successive calls
    // give 3, 4, 5, 5.
    auto &queue = script().queued[function];
    if (!queue.empty()) {
        const int32_t result = queue.front();
        queue.pop_front();
        return result;
    }
    const auto it = script().results.find(function);
    if (it != script().results.end())
        return it->second;
    // A handle of 1 lets a connection succeed with nothing scripted.
    return function == "openSerial" ? 1 : 0;
}

void record(const char *function, int32_t handle, std::string text, int32_t size)
{
    script().calls.push_back({function, handle, std::move(text), size});
}

void fill(const std::string &function, char *buf, int32_t size)
{
    // Rejecting a negative size here also keeps the size_t cast below from turning it into a huge
    // length.
    if (!buf || size <= 0)
        return;
    const std::string &bytes = script().buffers[function];
    std::memcpy(buf, bytes.data(), std::min<size_t>(bytes.size(), size_t(size)));
}

int32_t bufferCall(const char *function, int32_t handle, char *buf, int32_t size)
{
    record(function, handle, std::string(), size);
    if (script().strictBuffers && buf && size > 0) {
        const std::string &bytes = script().buffers[function];
        // The NUL needs a byte too: "COM3" is refused at size 4 and fits at size 5. This return
        // comes before answer, so a queued result stays for the next call.
        if (bytes.size() >= size_t(size)) {
            buf[0] = '\0';
            return VESK_E_BUFFER_TOO_SMALL;
        }
        std::memcpy(buf, bytes.c_str(), bytes.size() + 1);
        return answer(function);
    }
    fill(function, buf, size);
    return answer(function);
}

} // namespace

namespace VeskStub {

void reset() { script() = Script(); }

void setResult(const std::string &function, int32_t result) { script().results[function] = result; }

void queueResults(const std::string &function, const std::vector<int32_t> &results)
{
    auto &queue = script().queued[function];
    queue.insert(queue.end(), results.begin(), results.end());
}

void setBuffer(const std::string &function, const std::string &bytes)
{
    script().buffers[function] = bytes;
}

void setDescription(const std::string &port, const std::string &line)
{
    script().descriptions[port] = line;
}

void setStrictBuffers(bool strict) { script().strictBuffers = strict; }

// A live reference, not a copy: later calls add to it, and clearCalls or reset empties it.
const std::vector<Call> &calls() { return script().calls; }

std::vector<Call> callsTo(const std::string &function)
{
    std::vector<Call> found;
    for (const Call &call : script().calls) {
        if (call.function == function)
            found.push_back(call);
    }
    return found;
}

void clearCalls() { script().calls.clear(); }

} // namespace VeskStub

extern "C" {

int32_t listPorts(char *buf, int32_t size) { return bufferCall("listPorts", 0, buf, size); }

int32_t describePort(const char *name, char *buf, int32_t size)
{
    const std::string port = name ? name : "";
    // Logged before the checks, so rejected calls show up too, a null name as empty text.
    record("describePort", 0, port, size);
    if (!name || !buf || size < 0)
        return VESK_E_BAD_ARGUMENT;
    const auto it = script().descriptions.find(port);
    if (it == script().descriptions.end())
        return VESK_E_NO_SUCH_PORT;
    if (it->second.size() >= size_t(size)) {
        if (size > 0)
            buf[0] = '\0';
        return VESK_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(buf, it->second.c_str(), it->second.size() + 1);
    // The result is the line's length without its NUL; setResult and queueResults have no effect
    // on this function.
    return int32_t(it->second.size());
}

DeviceHandle openSerial(const char *name)
{
    record("openSerial", 0, name ? name : "", 0);
    return answer("openSerial");
}

int32_t closeSerial(DeviceHandle handle)
{
    record("closeSerial", handle, std::string(), 0);
    return answer("closeSerial");
}

int32_t getHolePos(DeviceHandle handle)
{
    record("getHolePos", handle, std::string(), 0);
    return answer("getHolePos");
}

int32_t getDeviceSoftVersion(DeviceHandle handle, char *buf, int32_t size)
{
    return bufferCall("getDeviceSoftVersion", handle, buf, size);
}

int32_t getSerialNumber(DeviceHandle handle, char *buf, int32_t size)
{
    return bufferCall("getSerialNumber", handle, buf, size);
}

int32_t writeDevSerial(DeviceHandle handle, const char *bytes, int32_t count)
{
    // Built from the count, so NUL bytes inside the data are kept; a null pointer or a count of
    // zero or less logs empty text beside the count as passed.
    record("writeDevSerial", handle, bytes && count > 0 ? std::string(bytes, size_t(count)) : "",
        count);
    return answer("writeDevSerial");
}

const char *veskErrorText(int32_t code) { return code < 0 ? "scripted failure" : "success"; }

int32_t veskTraceState(void)
{
    record("veskTraceState", 0, std::string(), 0);
    return answer("veskTraceState");
}

int32_t veskPortDirectory(char *buf, int32_t size)
{
    // No virtual-port folder: the stand-in lists what the test scripts.
    return bufferCall("veskPortDirectory", 0, buf, size);
}

} // extern "C"

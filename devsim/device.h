// vesk-devsim: the device model. Answers requests as a VESK device does, with
// the delays and faults the options ask for.
#ifndef VESK_DEVSIM_DEVICE_H
#define VESK_DEVSIM_DEVICE_H

#include "options.h"
#include "protocol.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace devsim {

using Clock = std::chrono::steady_clock;

class Device
{
public:
    // The options stay the console's to change while the device runs.
    explicit Device(Options &options);

    // Takes the serial number from the state file, if there is one.
    bool loadState();
    // Stores a serial number (in the state file too); false if that failed.
    bool storeSerial(const std::string &serial);

    // Reads the requests that have arrived on fd and queues their answers.
    void readRequests(int fd);
    // When a request held behind an incomplete earlier start is to be taken
    // after all (no more bytes came); Clock::time_point::max() when none is held.
    Clock::time_point nextSettle() const { return m_settleAt; }
    void settleIfDue();
    // Writes the answers that are due to fd.
    void sendDue(int fd);
    // Forgets answers not sent yet (the line went dead, or the device fell silent).
    void dropPending() { m_pending.clear(); }
    // Starts afresh on a new line: no half request left over.
    void resetDecoder()
    {
        m_decoder.reset();
        m_settleAt = Clock::time_point::max();
    }

    // When the next answer is due; Clock::time_point::max() when none is queued.
    Clock::time_point nextDue() const;

    // Sees each request first; one it returns true for is not the model's to answer.
    void setRequestHook(std::function<bool(const vesk::Frame &)> hook)
    {
        m_requestHook = std::move(hook);
    }

    // Stepping through the holes with --cycle.
    void startCycle();
    Clock::time_point nextStep() const { return m_nextStep; }
    void stepIfDue();

private:
    struct PendingReply
    {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
    };

    bool saveState(const std::string &serial);
    void onRequest(const vesk::Frame &request);
    void queueReply(
        uint8_t seq, uint8_t cmd, const uint8_t *payload, size_t len, long extraDelayMs = 0);
    bool chance(double rate)
    {
        return rate > 0 && std::uniform_real_distribution<>(0, 1)(m_rng) < rate;
    }

    Options &m_opt;
    std::mt19937 m_rng;
    vesk::FrameDecoder m_decoder;
    std::deque<PendingReply> m_pending;
    Clock::time_point m_nextStep;
    std::function<bool(const vesk::Frame &)> m_requestHook;
    Clock::time_point m_settleAt = Clock::time_point::max();
};

} // namespace devsim

#endif

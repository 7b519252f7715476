// vesk-devsim: plays the device side of a recorded trace. Each request the
// host sends is matched with the next request of the trace (same command and
// payload) and answered as the traced device answered it, faults and delays
// included; the sequence numbers are the live ones, as a device's would be.
#ifndef VESK_DEVSIM_REPLAY_H
#define VESK_DEVSIM_REPLAY_H

#include "device.h"
#include "replayplan.h"

#include <deque>
#include <functional>
#include <vector>

namespace devsim {

class Replay
{
public:
    struct Actions
    {
        std::function<bool()> plug;
        std::function<void()> unplug;
    };

    // speed scales the device's delays (2 = twice as fast, 0 = at once).
    // After a request the trace does not have, the model answers, or with
    // thenSilent nothing does.
    Replay(ReplayPlan plan, double speed, bool thenSilent, Actions actions);

    // A live request: true when the replay took it (answered it, or stays
    // silent), false to leave it to the device model.
    bool onRequest(const vesk::Frame &request);

    Clock::time_point nextDue() const;
    // Sends what is due to fd (-1 while unplugged: bytes are lost) and acts
    // out the port going away and coming back.
    void sendDue(int fd);
    // The line went dead: what was not sent yet is lost. A port that is to
    // come back still does.
    void dropPending();

private:
    struct Pending
    {
        Clock::time_point due;
        ReplaySend::Kind kind;
        std::vector<uint8_t> bytes;
    };

    void diverge(const std::string &why);
    void queue(const ReplaySend &send, const vesk::Frame &request, Clock::time_point now);

    ReplayPlan m_plan;
    double m_speed;
    bool m_thenSilent;
    Actions m_actions;
    size_t m_next = 0;
    bool m_diverged = false;
    std::vector<uint8_t> m_liveSeq; // per step, once its live request came
    std::deque<Pending> m_pending;
};

} // namespace devsim

#endif

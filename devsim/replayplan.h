// vesk-devsim: what a replay sends for each request of a trace, worked out
// from the trace's lines of one port.
#ifndef VESK_DEVSIM_REPLAYPLAN_H
#define VESK_DEVSIM_REPLAYPLAN_H

#include "protocol.h"
#include "tracereader.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace devsim {

// One thing the device did after a request, at a time after that request.
struct ReplaySend
{
    enum Kind {
        Reply, // a valid frame, as recorded but with the live sequence number
        Recorded, // bytes the host threw away, as the trace has them
        Noise, // count bytes the host threw away (the trace has no bytes)
        Damaged, // count complete frames that failed their CRC
        Unplug, // the port went away
        Plug, // and came back, for the next session of the trace
    };
    Kind kind = Reply;
    vesk::Frame frame;
    // The step whose live sequence number the reply carries (a late reply
    // answers an earlier request); -1 keeps the recorded one.
    long answers = -1;
    uint32_t count = 0;
    std::vector<uint8_t> bytes; // Recorded
    int64_t delayUs = 0;
    // The device's own time, which --speed scales; otherwise the host's wait
    // for its answer, which a replay keeps so a late answer stays late.
    bool scaled = true;
};

// A recorded request and what followed it.
struct ReplayStep
{
    TracePlace place;
    vesk::Frame request;
    std::vector<ReplaySend> sends;
};

// The plan of one port: its steps in order. A trace of short lines has a step
// or a send for nearly every line, so they are kept packed (a few bytes each,
// frames and recorded bytes in one shared store) and handed out unpacked one
// step at a time; as ReplayStep and ReplaySend they took several times the
// trace they came from.
class ReplayPlan
{
public:
    std::vector<std::string> files; // the trace's, in the order read
    std::string port;

    size_t stepCount() const { return m_steps.size(); }
    ReplayStep step(size_t index) const;
    TracePlace place(size_t index) const { return m_steps[index].place; }
    // "FILE:LINE", for messages.
    std::string where(const TracePlace &place) const;

    // Making the plan: steps are added in order, sends to the last one.
    void clearSteps();
    void addStep(const TracePlace &place, const vesk::Frame &request);
    void addSend(const ReplaySend &send);
    size_t lastStepSendCount() const;
    ReplaySend lastStepSend(size_t index) const;
    void insertIntoLastStep(size_t index, const ReplaySend &send);
    // Set once the plan grew past what its packed form can index (more than
    // 4 GiB of it); what is added after that is left out.
    bool full() const { return m_full; }

private:
    struct PackedStep
    {
        TracePlace place;
        uint32_t request = 0; // in m_bytes: seq, cmd, len, payload
        uint32_t firstSend = 0; // in m_sends; the next step's firstSend ends them
    };
    struct PackedSend
    {
        uint32_t delayUs = 0;
        // Reply, Recorded: where its bytes start in m_bytes (a reply's as the
        // request's); Noise, Damaged: the count.
        uint32_t data = 0;
        // Reply: the step it answers, -1 for none; Recorded: how many bytes.
        int32_t detail = -1;
        uint8_t kind = 0;
        bool scaled = true;
    };

    bool store(const uint8_t *data, size_t size, uint32_t &at);
    bool storeFrame(const vesk::Frame &frame, uint32_t &at);
    vesk::Frame frameAt(uint32_t at) const;
    PackedSend pack(const ReplaySend &send);
    ReplaySend unpack(const PackedSend &packed) const;

    // Deques: a long trace's plan grows in blocks and is never copied to grow.
    std::deque<PackedStep> m_steps;
    std::deque<PackedSend> m_sends;
    std::deque<uint8_t> m_bytes;
    bool m_full = false;
};

class PlanBuilder;

// Makes the plan for one port of the trace as its lines are read, so only
// that port's plan is ever held: portOf, or the first port with a request
// when empty.
class PlanMaker
{
public:
    PlanMaker(const std::string &portOf, ReplayPlan &plan);
    ~PlanMaker();
    PlanMaker(const PlanMaker &) = delete;
    PlanMaker &operator=(const PlanMaker &) = delete;

    void add(const TraceEntry &e);
    // False, with a message in error, when the trace asks that port nothing.
    bool finish(std::string &error);

private:
    ReplayPlan &m_plan;
    bool m_chosen; // the port is known: given, or the first one asked
    bool m_asked = false;
    std::vector<std::string> m_ports; // the first few asked anything, for the message
    bool m_morePorts = false;
    std::unique_ptr<PlanBuilder> m_builder;
};

// The same, from lines already read.
bool buildPlan(const std::vector<TraceEntry> &entries, const std::string &portOf, ReplayPlan &plan,
    std::string &error);

// The name of a request's command, for messages.
std::string requestName(uint8_t cmd);

} // namespace devsim

#endif

#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The timing events that one pass over the U15 sequence yields, in the order of their values.
enum class TimingEventKind : std::uint8_t
{
    SyncRise,
    SyncFall,
    InputHold,
    RcckRise,
    MclRise,
    MclFall,
    McckRise,
    McckFall,
    RamCycle,
    DemuxStrobe
};

// Order of events that share a step: a demux strobe runs straight after the read-cycle clock.
constexpr std::array<int, 10> eventPriority { 0, 1, 2, 3, 5, 6, 7, 8, 9, 4 };

struct TimingEvent
{
    std::uint8_t step = 0;
    TimingEventKind kind = TimingEventKind::SyncRise;
};

// The control lines, events and cycle counts of one U15 image.
struct TimingDecode
{
    std::array<std::array<std::uint8_t, 256>, 12> line {};  // line[k][i]: 1 when line k is high at step i
    std::vector<TimingEvent> events;                        // sorted by step, then by eventPriority
    int writeCycles = 0;
    int readCycles = 0;
    int rcck = 0;
    int mcl = 0;
    int mcck = 0;
    int inputHoldStep = -1;
};

// Replaces every field of `decode` with the decode of the 256-byte image `u15`.
void decodeTiming (TimingDecode& decode, const std::array<std::uint8_t, 256>& u15);

// True when the decode looks like a real timing sequence: one write cycle and 24 read cycles per
// sample, at least 24 read-cycle clocks, at least 8 modulation loads, exactly 8 modulation clocks
// and an input hold. Image classification and the status line use it; the engine does not.
bool followsU15SequenceRule (const TimingDecode& decode);

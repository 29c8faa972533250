/*
 * Turns a 256-byte U15 step program into twelve control lines and a step-ordered list of edge
 * events, plus the counts that show whether the image looks like a real sequence. decodeTiming
 * first simulates the two latches over the repeating program, then splits the latched bytes into
 * lines, then compares every step with the step before it (step 0 with step 255) to find edges,
 * and finally orders the events that share a step. followsU15SequenceRule reads only the counts
 * left by decodeTiming, so it gives a meaningful answer only after decodeTiming has run.
 */
#include "engine/TimingDecode.h"

namespace
{
// These index TimingDecode::line: 0..3 are bits 0..3 of the byte in effect, 4..7 are bits 4..7 of
// latch B, and 8..11 are bits 4..7 of latch C.
constexpr int lineRamEnable = 0;
constexpr int lineRamStrobe = 1;
constexpr int lineWriteHold = 3;
constexpr int lineSync = 7;
constexpr int lineDemux = 8;
constexpr int lineMcck = 9;
constexpr int lineRcck = 10;
constexpr int lineMcl = 11;
} // namespace

void decodeTiming (TimingDecode& decode, const std::array<std::uint8_t, 256>& u15)
{
    // Latch simulation: the byte after one with bit 3 set loads latch B, otherwise latch C.
    // Four passes let the latches reach the values of the endlessly running sequence.
    std::uint8_t previous = 0, latchB = 0, latchC = 0;
    std::array<std::uint8_t, 256> a {}, b {}, c {};
    // Each pass overwrites the arrays, so only the fourth pass's values remain. previous and both
    // latches carry over from one pass to the next.
    for (int pass = 0; pass < 4; ++pass)
    {
        for (int i = 0; i < 256; ++i)
        {
            // The byte in effect at step i is the one stored at the address before it, so step 0
            // shows byte 255.
            const std::uint8_t inEffect = u15[(std::size_t) ((i + 255) & 255)];
            if ((previous & 0x08) != 0)
                latchB = inEffect;
            else
                latchC = inEffect;
            a[(std::size_t) i] = inEffect;
            b[(std::size_t) i] = latchB;
            c[(std::size_t) i] = latchC;
            previous = inEffect;
        }
    }

    for (int i = 0; i < 256; ++i)
    {
        const auto s = (std::size_t) i;
        for (int k = 0; k < 4; ++k)
            decode.line[(std::size_t) k][s] = (std::uint8_t) ((a[s] >> k) & 1);
        for (int k = 4; k < 8; ++k)
            decode.line[(std::size_t) k][s] = (std::uint8_t) ((b[s] >> k) & 1);
        for (int k = 8; k < 12; ++k)
            decode.line[(std::size_t) k][s] = (std::uint8_t) ((c[s] >> (k - 4)) & 1);
    }

    decode.events.clear();
    decode.writeCycles = decode.readCycles = 0;
    decode.rcck = decode.mcl = decode.mcck = 0;
    decode.inputHoldStep = -1;

    const auto& line = decode.line;
    for (int i = 0; i < 256; ++i)
    {
        const auto now = (std::size_t) i;
        const auto before = (std::size_t) ((i + 255) & 255);
        const auto rises = [&] (int k) { return line[(std::size_t) k][now] == 1 && line[(std::size_t) k][before] == 0; };
        const auto falls = [&] (int k) { return line[(std::size_t) k][now] == 0 && line[(std::size_t) k][before] == 1; };
        const auto add = [&] (TimingEventKind kind) { decode.events.push_back ({ (std::uint8_t) i, kind }); };

        if (rises (lineSync))
            add (TimingEventKind::SyncRise);
        if (falls (lineSync))
            add (TimingEventKind::SyncFall);
        if (rises (lineWriteHold))
        {
            add (TimingEventKind::InputHold);
            // If the line rises more than once, the last step is kept. The value stays -1 if the
            // line never rises.
            decode.inputHoldStep = i;
        }
        if (rises (lineRcck))
        {
            add (TimingEventKind::RcckRise);
            ++decode.rcck;
        }
        if (rises (lineMcl))
        {
            add (TimingEventKind::MclRise);
            ++decode.mcl;
        }
        if (falls (lineMcl))
            add (TimingEventKind::MclFall);
        if (rises (lineMcck))
        {
            add (TimingEventKind::McckRise);
            ++decode.mcck;
        }
        if (falls (lineMcck))
            add (TimingEventKind::McckFall);
        // A RAM cycle is a strobe rise while enable is high. The write-hold line at that same step
        // decides write or read, the same test that buildEventProgram repeats.
        if (rises (lineRamStrobe) && line[lineRamEnable][now] == 1)
        {
            add (TimingEventKind::RamCycle);
            if (line[lineWriteHold][now] == 1)
                ++decode.writeCycles;
            else
                ++decode.readCycles;
        }
        if (rises (lineDemux))
            add (TimingEventKind::DemuxStrobe);
    }

    // Stable insertion sort by step, then priority: only a demux strobe ever moves.
    auto& events = decode.events;
    const auto before = [] (const TimingEvent& x, const TimingEvent& y)
    {
        if (x.step != y.step)
            return x.step < y.step;
        return eventPriority[(std::size_t) x.kind] < eventPriority[(std::size_t) y.kind];
    };
    for (std::size_t i = 1; i < events.size(); ++i)
    {
        const TimingEvent moving = events[i];
        std::size_t j = i;
        while (j > 0 && before (moving, events[j - 1]))
        {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = moving;
    }
}

bool followsU15SequenceRule (const TimingDecode& decode)
{
    return decode.writeCycles == 1 && decode.readCycles == 24 && decode.rcck > 23 && decode.mcl > 7
           && decode.mcck == 8 && decode.inputHoldStep >= 0;
}

/*
 * Runs the unit's digital side from the decoded U15 events: writes and modulated reads of a
 * 4096-word delay memory, a modulation counter with eight saved slots, and the sample holds fed by
 * the demux strobe. handleEvent interprets one event and takes every branch at run time.
 * buildEventProgram flattens the sorted events into 32 sub-steps of 8 steps each. When the read
 * cycle, the inhibit and the load line repeat from tick to tick, it also builds a second program
 * with those branches settled. runEventsUntilHold executes whichever program activeProgram points
 * at, and stops at each input hold and at the end.
 */
#include "engine/Engine.h"

#include <cstddef>

namespace
{
// Slot of the modulation counter that serves read cycles 2s and 2s + 1.
inline int slotOf (int cycle) { return (cycle >> 1) & 7; }
} // namespace

// A write cycle stores the converter's latest code at the write address.
inline void Engine::writeRam()
{
    // The write address moves down by one per sample (see SyncFall), so a read at writeAddress + d
    // finds the sample written d samples earlier.
    delayRam[writeAddress] = (std::uint16_t) adcCode;
}

// A read cycle latches the entry of the current read cycle, offset by the modulation counter.
inline void Engine::readRam()
{
    const int k = readCycle;
    const int c = modCounter & 127;
    int entry = 0;
    int offset = 0;
    if (k < 15)
    {
        // tickReverbBank selects which run of reverb bytes in the U35 image serves this tick. The
        // & 255 keeps the index inside the image.
        entry = proms.u35[(std::size_t) ((tickReverbBank + k) & 255)];
        // Even and odd reverb taps move against each other: as c rises from 0 to 127, the even
        // offset falls from 127 to 0.
        offset = (k & 1) == 0 ? 127 - c : c;
    }
    else if (k == 15)
    {
        entry = tickEchoEntry & 255;
        offset = c;
    }
    else
    {
        entry = proms.u35[(std::size_t) u35::outputTapIndex (tickProgram & 15, k - 16)];
    }

    // Each PROM entry counts 16 samples, so entry 10 with offset 5 reaches 165 samples back. The
    // mask wraps the address inside the 4096-word memory: for example, 4000 + 165 = 4165 becomes
    // 69.
    const int address = (writeAddress + 16 * entry + offset) & 0xFFF;
    lastRead = delayRam[(std::size_t) address];
    if (k <= 15)
        cycleModulation[(std::size_t) k] = offset;
}

// The unit's digital side, one U15 event at a time. The read table is:
// cycles 0..14 reverb taps (even: 127 - c, odd: c), 15 the echo tap (c), 16..23 the output taps (0).
// A modulation clock in a read cycle of the given slot: the working counter takes one step in the
// samples whose write address ends in five ones and whose ADS-1 byte has the slot's bit set.
inline void Engine::clockModulation (int slot)
{
    // At most one sample in 32 can step. Its ADS-1 byte comes from the next five address bits, so
    // the 32-byte image repeats every 1024 write addresses.
    const bool stepSample = (writeAddress & 31) == 31;
    const int mask = proms.ads1[(std::size_t) ((writeAddress >> 5) & 31)];
    if (stepSample && ((mask >> slot) & 1) != 0)
    {
        // The counter holds eight bits and wraps at 0 and 255. Readers and storeModulation use
        // only its low seven bits.
        modCounter = modUp ? (modCounter + 1) & 255 : (modCounter - 1) & 255;
        modStepped = true;
    }
}

// The end of a modulation clock saves the working counter into the slot. A direction turns only at
// a clock that took no step: up turns at 127, down at 0.
inline void Engine::storeModulation (int slot)
{
    const int c = modCounter & 127;
    bool up = modUp;
    // For example, a counter counting up at c = 127 with no step on this clock is saved as
    // counting down. One counting down at c = 0 is saved as counting up.
    if (! modStepped)
        up = modUp ? c != 127 : c == 0;
    modSlots.count[(std::size_t) slot] = (std::uint8_t) c;
    modSlots.up[(std::size_t) slot] = up;
}

void Engine::handleEvent (const TimingEvent& event)
{
    switch (event.kind)
    {
        case TimingEventKind::SyncRise:
            // From sync rise to sync fall, read-cycle clocks are ignored, so the read sequence
            // restarts at cycle 0 in every sample.
            rcckInhibit = true;
            readCycle = 0;
            if (mclLevel)
                modCounter = modSlots.count[0];
            break;

        case TimingEventKind::SyncFall:
            writeAddress = (std::uint16_t) ((writeAddress - 1) & 0xFFF);
            rcckInhibit = false;
            break;

        case TimingEventKind::InputHold:
        {
            // The converter's code carries a range in bits 8 and 9. updateLamps turns the tick's
            // highest range and the limit flag into lamp holds.
            const int code = sarConvert (converterInput, decisionOffset);
            const int range = (code >> 8) & 3;
            adcCode = code;
            if (range > tickMaxRange)
                tickMaxRange = range;
            // The limit flag needs the top range with bits 2..7 of the code all set.
            if (range == 3 && (code & 0xFC) == 0xFC)
                tickLimit = true;
            break;
        }

        case TimingEventKind::RcckRise:
            if (rcckInhibit)
                break;
            // Cycles run 0..23 and then wrap. At cycles 16..23, the output taps, the counter is
            // cleared and set counting up.
            readCycle = readCycle + 1 > 23 ? 0 : readCycle + 1;
            if (readCycle >= 16)
            {
                modCounter = 0;
                modUp = true;
            }
            else if (mclLevel)
            {
                // While the load line is high, each new cycle takes its slot's saved count. Two
                // consecutive cycles 2s and 2s + 1 share slot s.
                modCounter = modSlots.count[(std::size_t) slotOf (readCycle)];
            }
            break;

        case TimingEventKind::MclRise:
            mclLevel = true;
            if (readCycle < 16)
            {
                const auto slot = (std::size_t) slotOf (readCycle);
                modCounter = modSlots.count[slot];
                modUp = modSlots.up[slot];
            }
            break;

        case TimingEventKind::MclFall:
            mclLevel = false;
            break;

        case TimingEventKind::McckRise:
            modStepped = false;
            if (readCycle < 16)
                clockModulation (slotOf (readCycle));
            break;

        case TimingEventKind::McckFall:
            storeModulation (slotOf (readCycle));
            break;

        case TimingEventKind::RamCycle:
            // The write-hold line (index 3) is read at event.step, so the step must be the real
            // one. This is why runEventsUntilHold never sends RAM cycles through this function.
            if (timing.line[3][event.step] != 0)
                writeRam();
            else
                readRam();
            break;

        case TimingEventKind::DemuxStrobe:
        {
            const float v = dacTable[(std::size_t) lastRead];
            // feedbackSum tracks the sum of holds 1..15 by adding the difference between the new
            // and old value, instead of adding up fifteen holds at every strobe.
            if (readCycle >= 1 && readCycle <= 15)
                feedbackSum = feedbackSum + ((double) v - (double) sampleHolds[(std::size_t) readCycle]);
            sampleHolds[(std::size_t) readCycle] = v;
            demuxCount = demuxCount + 1;
            break;
        }
    }
}

void Engine::buildEventProgram()
{
    eventProgram.clear();
    eventProgram.reserve (timing.events.size() + 33);
    unsigned s = 0;
    for (const TimingEvent& event : timing.events)
    {
        // Each step belongs to sub-step step / 8, and one marker closes each sub-step that is
        // passed. For example, a first event at step 20 emits two markers and lands in sub-step 2.
        for (; event.step >= 8u * (s + 1); ++s)
            eventProgram.push_back ({ EventOp::EndSubStep, 0 });
        EventOp op = EventOp::End;
        switch (event.kind)
        {
            case TimingEventKind::SyncRise: op = EventOp::SyncRise; break;
            case TimingEventKind::SyncFall: op = EventOp::SyncFall; break;
            case TimingEventKind::InputHold: op = EventOp::InputHold; break;
            case TimingEventKind::RcckRise: op = EventOp::RcckRise; break;
            case TimingEventKind::MclRise: op = EventOp::MclRise; break;
            case TimingEventKind::MclFall: op = EventOp::MclFall; break;
            case TimingEventKind::McckRise: op = EventOp::McckRise; break;
            case TimingEventKind::McckFall: op = EventOp::McckFall; break;
            case TimingEventKind::RamCycle:
                // Write or read is fixed here from the event's own step, because program steps
                // carry no step number.
                op = timing.line[3][event.step] != 0 ? EventOp::RamWrite : EventOp::RamRead;
                break;
            case TimingEventKind::DemuxStrobe: op = EventOp::DemuxStrobe; break;
        }
        eventProgram.push_back ({ op, 0 });
    }
    // Padding to 32 markers and adding End gives every program exactly events + 33 entries, which
    // the reserve above allows for.
    for (; s < 32; ++s)
        eventProgram.push_back ({ EventOp::EndSubStep, 0 });
    eventProgram.push_back ({ EventOp::End, 0 });

    // The read cycle, the read-clock inhibit and the load line follow from the events alone once a
    // tick has seen its sync and load edges. Where a tick leaves them as it found them, ticks that
    // start in that state run a program that has them built in.
    struct Lines
    {
        int cycle;
        bool inhibit;
        bool mcl;
        bool operator== (const Lines& o) const { return cycle == o.cycle && inhibit == o.inhibit && mcl == o.mcl; }
    };
    // advance replays one tick from state l, optionally emitting the specialised step for each
    // operation, and returns the state at the tick's end. made.cycle is the cycle before the
    // operation, except after a read clock, where it is the new cycle.
    const auto advance = [this] (Lines l, std::vector<ProgramStep>* out) {
        for (const ProgramStep& step : eventProgram)
        {
            const auto k = (std::uint8_t) l.cycle;
            ProgramStep made { step.op, k };
            switch (step.op)
            {
                case EventOp::SyncRise:
                    made.op = l.mcl ? EventOp::SyncRiseLoad : EventOp::SyncRiseQuiet;
                    l.inhibit = true;
                    l.cycle = 0;
                    break;
                case EventOp::SyncFall: l.inhibit = false; break;
                case EventOp::RcckRise:
                    if (l.inhibit)
                        continue; // changes nothing
                    l.cycle = l.cycle + 1 > 23 ? 0 : l.cycle + 1;
                    made.cycle = (std::uint8_t) l.cycle;
                    made.op = l.cycle >= 16 ? EventOp::RcckOutput : (l.mcl ? EventOp::RcckLoad : EventOp::RcckQuiet);
                    break;
                case EventOp::MclRise:
                    made.op = l.cycle < 16 ? EventOp::MclRiseLoad : EventOp::MclRiseOnly;
                    l.mcl = true;
                    break;
                case EventOp::MclFall: l.mcl = false; break;
                case EventOp::McckRise: made.op = l.cycle < 16 ? EventOp::McckRiseSlot : EventOp::McckRiseOnly; break;
                case EventOp::McckFall: made.op = EventOp::McckFallSlot; break;
                case EventOp::RamRead:
                    made.op = l.cycle < 15 ? ((l.cycle & 1) == 0 ? EventOp::ReadReverbEven : EventOp::ReadReverbOdd)
                                           : (l.cycle == 15 ? EventOp::ReadEcho : EventOp::ReadOutput);
                    break;
                case EventOp::DemuxStrobe:
                    made.op = l.cycle >= 1 && l.cycle <= 15 ? EventOp::StrobeFeedback : EventOp::StrobeTap;
                    break;
                default: break;
            }
            if (out != nullptr)
                out->push_back (made);
        }
        return l;
    };
    steadyProgram.clear();
    Lines start { 0, false, false };
    // Two warm-up ticks run from cycle 0 with no inhibit and the load line low. A third tick must
    // then return the same state; if it does not, steadyProgram stays empty and the steady fields
    // are left unchanged.
    start = advance (advance (start, nullptr), nullptr);
    if (advance (start, nullptr) == start)
    {
        steadyProgram.reserve (eventProgram.size());
        advance (start, &steadyProgram);
        steadyReadCycle = start.cycle;
        steadyInhibit = start.inhibit;
        steadyMcl = start.mcl;
    }
}

// The tick's event loop over the program, with handleEvent inlined into it.
__attribute__ ((flatten)) std::size_t Engine::runEventsUntilHold (std::size_t index, int& subStep, TickEventLog& log)
{
    // The program must end with End, as both built programs do, or the loop would run past it.
    const ProgramStep* program = activeProgram;
    int s = subStep;
    for (;; ++index)
    {
        // One dispatch per operation: in each case the inlined handler reduces to that kind's code.
        const int k = program[index].cycle;
        switch (program[index].op)
        {
            // The hold itself is not executed here. The returned index points at it, and subStep
            // records where the tick stands.
            case EventOp::InputHold:
                subStep = s;
                return index;
            case EventOp::End:
                subStep = 32;
                return index;
            case EventOp::EndSubStep:
                // At each sub-step's end, the log takes the feedback sum. It also takes the output
                // holds if a tap was strobed in that sub-step, and always for sub-step 0: entries
                // 0..7 come from holds 16..23 and entry 8 from hold 0.
                log.feedbackSum[s] = feedbackSum;
                if (s == 0 || ((log.strobed >> s) & 1u) != 0)
                {
                    float* holds = log.outputHolds[s];
                    for (int n = 0; n < 8; ++n)
                        holds[n] = sampleHolds[(std::size_t) (16 + n)];
                    holds[8] = sampleHolds[0];
                }
                s += 1;
                break;
            case EventOp::DemuxStrobe:
                if (readCycle == 0 || readCycle >= 16)
                    log.strobed |= 1u << s;
                // Events are rebuilt with step 0. Only RAM cycles read the step, and those arrive
                // here as RamWrite or RamRead instead.
                handleEvent (TimingEvent { 0, TimingEventKind::DemuxStrobe });
                break;
            case EventOp::SyncRise: handleEvent (TimingEvent { 0, TimingEventKind::SyncRise }); break;
            case EventOp::SyncFall: handleEvent (TimingEvent { 0, TimingEventKind::SyncFall }); break;
            case EventOp::RcckRise: handleEvent (TimingEvent { 0, TimingEventKind::RcckRise }); break;
            case EventOp::MclRise: handleEvent (TimingEvent { 0, TimingEventKind::MclRise }); break;
            case EventOp::MclFall: handleEvent (TimingEvent { 0, TimingEventKind::MclFall }); break;
            case EventOp::McckRise: handleEvent (TimingEvent { 0, TimingEventKind::McckRise }); break;
            case EventOp::McckFall: handleEvent (TimingEvent { 0, TimingEventKind::McckFall }); break;
            case EventOp::RamWrite: writeRam(); break;
            case EventOp::RamRead: readRam(); break;

            // The operations below are handleEvent with its branches settled at build time. k is
            // the read cycle they assume, which is right only when the tick started in the
            // recorded steady state. Inhibited read clocks were already dropped from the program.
            case EventOp::SyncRiseLoad:
                rcckInhibit = true;
                readCycle = 0;
                modCounter = modSlots.count[0];
                break;
            case EventOp::SyncRiseQuiet:
                rcckInhibit = true;
                readCycle = 0;
                break;
            case EventOp::RcckOutput:
                readCycle = k;
                modCounter = 0;
                modUp = true;
                break;
            case EventOp::RcckLoad:
                readCycle = k;
                modCounter = modSlots.count[(std::size_t) slotOf (k)];
                break;
            case EventOp::RcckQuiet: readCycle = k; break;
            case EventOp::MclRiseLoad:
            {
                mclLevel = true;
                const auto slot = (std::size_t) slotOf (k);
                modCounter = modSlots.count[slot];
                modUp = modSlots.up[slot];
                break;
            }
            case EventOp::MclRiseOnly: mclLevel = true; break;
            case EventOp::McckRiseSlot:
                modStepped = false;
                clockModulation (slotOf (k));
                break;
            case EventOp::McckRiseOnly: modStepped = false; break;
            case EventOp::McckFallSlot:
                storeModulation (slotOf (k));
                break;
            case EventOp::ReadReverbEven:
            {
                const int offset = 127 - (modCounter & 127);
                const int entry = proms.u35[(std::size_t) ((tickReverbBank + k) & 255)];
                lastRead = delayRam[(std::size_t) ((writeAddress + 16 * entry + offset) & 0xFFF)];
                cycleModulation[(std::size_t) k] = offset;
                break;
            }
            case EventOp::ReadReverbOdd:
            {
                const int offset = modCounter & 127;
                const int entry = proms.u35[(std::size_t) ((tickReverbBank + k) & 255)];
                lastRead = delayRam[(std::size_t) ((writeAddress + 16 * entry + offset) & 0xFFF)];
                cycleModulation[(std::size_t) k] = offset;
                break;
            }
            case EventOp::ReadEcho:
            {
                const int offset = modCounter & 127;
                const int entry = tickEchoEntry & 255;
                lastRead = delayRam[(std::size_t) ((writeAddress + 16 * entry + offset) & 0xFFF)];
                cycleModulation[15] = offset;
                break;
            }
            case EventOp::ReadOutput:
            {
                const int entry = proms.u35[(std::size_t) u35::outputTapIndex (tickProgram & 15, k - 16)];
                lastRead = delayRam[(std::size_t) ((writeAddress + 16 * entry) & 0xFFF)];
                break;
            }
            case EventOp::StrobeFeedback:
            {
                const float v = dacTable[(std::size_t) lastRead];
                feedbackSum = feedbackSum + ((double) v - (double) sampleHolds[(std::size_t) k]);
                sampleHolds[(std::size_t) k] = v;
                demuxCount = demuxCount + 1;
                break;
            }
            case EventOp::StrobeTap:
                // Cycle 0 and the output cycles are the holds that the log snapshots, so this
                // strobe marks its sub-step.
                log.strobed |= 1u << s;
                sampleHolds[(std::size_t) k] = dacTable[(std::size_t) lastRead];
                demuxCount = demuxCount + 1;
                break;
        }
    }
}

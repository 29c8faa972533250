#pragma once

#include "engine/DcTracker.h"
#include "engine/Filters.h"
#include "engine/ParameterTargets.h"
#include "engine/PromSet.h"
#include "engine/Resampler.h"
#include "engine/TimingDecode.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// Voltage ratio of a potentiometer of resistance rPot at position p whose wiper is loaded by rLoad.
double potRatio (double p, double rPot, double rLoad);

// The whole emulation state of one unit, built from its own copy of the three PROM images.
// It is never reset in place: new images give a new engine, a new host rate re-prepares this one.
// It owns no files and no threads and points at nothing outside itself.
struct Engine
{
    explicit Engine (const PromSet& set);

    // Fits the engine to a host rate: coefficients, kernel tables, resamplers, staging, dry delay
    // and latencySamples. Leaves the unit's state and the analogue filter states alone (allocates).
    // Throws std::invalid_argument for a rate that isUsableSampleRate refuses, and std::bad_alloc
    // when memory runs out; either way the engine is left exactly as it was.
    void prepare (double hostSampleRate);

    // The latencySamples that prepare gives for a usable host rate, without preparing anything.
    static int latencyForRate (double hostSampleRate);

    // Host rates the engine can be prepared for: positive, finite and at most 100 MHz, so that the
    // latency and the buffers it sizes stay far inside the range of their integer counts.
    static constexpr double maxSampleRate = 1.0e8;
    static bool isUsableSampleRate (double rate) { return rate > 0.0 && rate <= maxSampleRate; }

    // Sets every analogue filter state, the DC trackers and the converter node to zero, so that a
    // freshly built and prepared engine starts silent.
    void clearAnalogueStates();

    // Maps the sixteen plain parameter values (layout order) into `targets`.
    void setParameters (const float* values);
    // Jumps every smoothed control to its target and recomputes both tone networks.
    void snapParameters();
    void smoothHostControls();
    void smoothTickControls();
    void updateTrimGain();
    void updateLfEq (double lf);
    void updateHfEq (double hf);

    // Gain-ranging successive-approximation conversion of a voltage into an 11-bit code.
    int sarConvert (double volts, double offset) const;

    // Carries out one U15 timing event.
    void handleEvent (const TimingEvent& event);

    // Dither for one sub-step while Converter Idle is Toggling.
    double converterDither();
    // End-of-tick lamp holds.
    void updateLamps();

    // One hardware sample: 32 sub-steps of events and circuit, four stereo 64 kHz outputs.
    void runTick();

    // Runs one sub-block of mono host input into left and right output.
    void process (const float* mono, float* left, float* right, int numSamples);

    // Images and decode
    PromSet proms;
    TimingDecode timing;
    bool allPromsLoaded = false;

    // Converter
    std::array<double, 4> rangeGain { 1.0, 4.677822601683304, 10.438433473828068, 14.369232827867398 };
    std::array<double, 4> rangeOffset { 0.0, 211.90536385625367, 1177.2346792499247, 3316.2916143555994 };
    double fullScaleUnits = 6980.445985461785;
    double fullScaleVolts = 10.0;
    std::array<float, 2048> dacTable {};

    // Delay memory and read sequencing
    std::array<std::uint16_t, 4096> delayRam {};
    std::uint16_t writeAddress = 0;
    int readCycle = 0;
    bool rcckInhibit = false;

    // Modulation
    bool mclLevel = false;
    struct ModulationSlots
    {
        std::array<std::uint8_t, 8> count {};
        std::array<bool, 8> up { true, true, true, true, true, true, true, true };
    } modSlots;
    int modCounter = 0;
    bool modUp = true;
    bool modStepped = false;

    // Converter results and sample-and-holds
    int adcCode = 0x400;
    int lastRead = 0x400;
    std::array<float, 24> sampleHolds {};
    double feedbackSum = 0.0;
    std::uint32_t demuxCount = 0;
    int tickMaxRange = 0;
    bool tickLimit = false;
    std::array<int, 16> cycleModulation {};

    // Values fixed at the start of each tick for the events of that tick
    int tickProgram = 0;         // program whose output taps the reads use
    int tickReverbBank = 0;      // 0 (Medium) or 16 (Long)
    int tickEchoEntry = 0;       // echo delay in milliseconds
    double decisionOffset = 0.5; // converter decision offset, in code steps
    double converterInput = 0.0; // converter node plus dither of the current sub-step

    // Host side and parameters
    double sampleRate = 0.0;
    int latencySamples = 0;
    ParameterTargets targets;
    SmoothedControls smoothed;
    double trimGain = 1.0;
    double tickSmoothing = 0.0;
    double hostSmoothing = 0.0;

    // Analogue networks and trackers
    Biquad inputLowpass;
    OnePole feedbackShelf;
    OnePole feedbackLowpass;
    OnePole lfEqFilter;
    OnePole hfEqFilter;
    OnePole hostDcBlocker;
    std::array<DcTracker, 5> dcTrackers {};
    std::array<Biquad, 4> antiAlias {};
    StereoCascade reconstruction;
    double converterNode = 0.0;
    double lastLfEq = -1.0;
    double lastHfEq = -1.0;

    // Resampling and buffers
    SincTable inputTable;
    SincTable outputTable;
    Resampler inputResampler { 1 };
    Resampler outputResampler { 2 };
    std::vector<float> staging;
    int stagingCount = 0;
    std::vector<float> dryDelay;
    int dryIndex = 0;

    // Outputs and tick bookkeeping
    int ledBits = 0;
    std::array<std::atomic<std::uint8_t>, 16> tapModulation {};
    std::array<int, 4> ledHold {};
    std::uint32_t mixDemuxCount = 0;
    std::uint32_t ditherState = 0x12345678u;

private:
    // What the circuit of one tick needs from the timing events, sub-step by sub-step.
    struct TickEventLog
    {
        double feedbackSum[32];    // feedbackSum after the sub-step's events
        float outputHolds[32][9];  // holds 16 to 23 and 0 after the sub-step's events (sub-step 0 and where strobed)
        std::uint32_t strobed = 0; // bit s: a DemuxStrobe wrote hold 0 or one of 16 to 23 in sub-step s
    };

    // The event list of one tick as a compact program, decoded once per engine: one operation per
    // event, a RAM cycle already split into its write or read, and an end-of-sub-step mark wherever
    // the next event lies in a later sub-step, then marks up to sub-step 32 and an end.
    enum class EventOp : std::uint8_t
    {
        SyncRise,
        SyncFall,
        InputHold,
        RcckRise,
        MclRise,
        MclFall,
        McckRise,
        McckFall,
        RamWrite,
        RamRead,
        DemuxStrobe,
        EndSubStep,
        End,
        // Operations of the steady program, which knows the read cycle k (the argument), the
        // read-clock inhibit and the modulation load line before each event.
        SyncRiseLoad,    // SyncRise with the load line high
        SyncRiseQuiet,   // SyncRise with the load line low
        RcckOutput,      // RcckRise to output cycle k
        RcckLoad,        // RcckRise to cycle k with the load line high
        RcckQuiet,       // RcckRise to cycle k with the load line low
        MclRiseLoad,     // MclRise in cycle k < 16
        MclRiseOnly,     // MclRise in an output cycle
        McckRiseSlot,    // McckRise in cycle k < 16
        McckRiseOnly,    // McckRise in an output cycle
        McckFallSlot,    // McckFall in cycle k
        ReadReverbEven,  // read of reverb tap k, k even
        ReadReverbOdd,   // read of reverb tap k, k odd
        ReadEcho,        // read of the echo tap
        ReadOutput,      // read of output tap k - 16
        StrobeFeedback,  // DemuxStrobe in cycle 1..15
        StrobeTap        // DemuxStrobe in cycle 0 or 16..23
    };
    struct ProgramStep
    {
        EventOp op = EventOp::End;
        std::uint8_t cycle = 0;
    };
    std::vector<ProgramStep> eventProgram;  // for any state
    std::vector<ProgramStep> steadyProgram; // for a tick that starts in the steady state below (empty: none)
    int steadyReadCycle = 0;
    bool steadyInhibit = false;
    bool steadyMcl = false;
    const ProgramStep* activeProgram = nullptr;

    // Builds both programs from timing (allocates).
    void buildEventProgram();

    // The two halves of a RAM cycle: the write of the converter code, and the read of a tap.
    void writeRam();
    void readRam();
    // A modulation clock of a slot's read cycle, and the save of the counter into the slot at its end.
    void clockModulation (int slot);
    void storeModulation (int slot);

    // Runs the tick's event program from `index` on, in sub-step `subStep` onwards, logging every
    // sub-step that it finishes, up to the next InputHold: returns the hold's index with `subStep`
    // set to its sub-step, or the index of the end with `subStep` set to 32 once all sub-steps are
    // logged.
    std::size_t runEventsUntilHold (std::size_t index, int& subStep, TickEventLog& log);

    // Advances the dither sequence as `subSteps` calls of converterDither would, without forming
    // their values.
    void skipDither (int subSteps);
};

/*
 * Builds one unit from its PROM images by filling the converter table and decoding U15 timing into
 * event programs, then sets delay memory, modulation and converter results to rest; analogue
 * filter states are cleared separately.
 */
#include "engine/Engine.h"
#include "engine/Converter.h"

Engine::Engine (const PromSet& set)
{
    buildDacTable (dacTable, rangeGain, rangeOffset);

    proms = set;
    allPromsLoaded = proms.hasU15 && proms.hasU35 && proms.hasAds1;

    decodeTiming (timing, proms.u15);
    // Must follow decodeTiming, since both programs are built from timing.
    buildEventProgram();

    // The unit starts from a cleared memory with every counter and slot at rest.
    delayRam.fill (0);
    writeAddress = 0;
    rcckInhibit = false;
    mclLevel = false;
    modSlots.count.fill (0);
    modSlots.up.fill (true);
    readCycle = 0;
    modCounter = 0;
    modUp = true;
    modStepped = false;
    // The code that 0 V converts to with no decision offset, so the first read matches the cleared
    // memory.
    adcCode = sarConvert (0.0, 0.0);
    lastRead = adcCode;
    sampleHolds.fill (0.0f);
    feedbackSum = 0.0;
    tickMaxRange = 0;
    tickLimit = false;
    cycleModulation.fill (0);
    for (auto& offset : tapModulation)
        offset.store (0, std::memory_order_relaxed);
}

void Engine::clearAnalogueStates()
{
    inputLowpass.clear();
    feedbackShelf.clear();
    feedbackLowpass.clear();
    lfEqFilter.clear();
    hfEqFilter.clear();
    hostDcBlocker.clear();
    for (auto& section : antiAlias)
        section.clear();
    reconstruction.clear();
    for (auto& tracker : dcTrackers)
        tracker.clear();
    converterNode = 0.0;
}

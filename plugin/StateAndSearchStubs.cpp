#include "plugin/SorvantiProcessor.h"

// Stand-ins until the plug-in state and the search for installed images are written:
// no image search, an empty state, and every restore ignored. Delete this file when they land.

void SorvantiProcessor::tryLoadDefaultProms()
{
}

void SorvantiProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
}

void SorvantiProcessor::setStateInformation (const void*, int)
{
}

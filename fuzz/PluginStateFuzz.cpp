#include "plugin/SorvantiProcessor.h"

#include <juce_events/juce_events.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
std::string privateHome;

void require (bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf (stderr, "state restore: %s\n", what);
    std::abort();
}

std::array<float, stv::parameterCount> valuesOf (SorvantiProcessor& processor)
{
    std::array<float, stv::parameterCount> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = processor.apvts.getRawParameterValue (stv::ids::all[i])->load();
    return values;
}

bool finiteAndInRange (SorvantiProcessor& processor)
{
    for (const char* id : stv::ids::all)
    {
        const auto value = processor.apvts.getRawParameterValue (id)->load();
        const auto& range = processor.apvts.getParameter (id)->getNormalisableRange();
        if (! std::isfinite (value) || value < range.start || value > range.end)
            return false;
    }
    return true;
}

// Each parameter is named by exactly one child of the tree, which holds its value as a number.
bool treeHoldsTheParameterValues (SorvantiProcessor& processor)
{
    for (const char* id : stv::ids::all)
    {
        int named = 0;
        for (const auto& child : processor.apvts.state)
        {
            if (child.getProperty ("id").toString() != id)
                continue;
            const auto& value = child.getProperty ("value");
            if (++named > 1 || ! value.isDouble()
                || (float) (double) value != processor.apvts.getRawParameterValue (id)->load())
                return false;
        }
        if (named != 1)
            return false;
    }
    return true;
}

juce::MemoryBlock saveState (SorvantiProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Shuts JUCE down and removes the private HOME.
void shutDown()
{
    juce::shutdownJuce_GUI();
    std::error_code ignored;
    std::filesystem::remove_all (privateHome, ignored);
}
} // namespace

// Runs with JUCE's message manager and a private HOME, so that the processors' settings files never
// touch the user's own configuration; the search for installed images looks in that empty folder.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    char homeTemplate[] = "/tmp/sorvanti-fuzz-home-XXXXXX";
    const char* home = ::mkdtemp (homeTemplate);
    require (home != nullptr, "no private HOME");
    privateHome = home;
    ::setenv ("HOME", home, 1);

    juce::initialiseJuce_GUI();
    SorvantiProcessor::defaultSearchExecutable = [] (SorvantiProcessor&)
    { return juce::File (juce::String (privateHome)).getChildFile ("bin").getChildFile ("Sorvanti"); };

    // The first processor creates JUCE's timer thread and its list of objects deleted at shutdown,
    // a static that the process exit destroys. JUCE is shut down before that list goes, by a handler
    // registered after it exists.
    {
        SorvantiProcessor first;
    }
    std::atexit (shutDown);
    return 0;
}

// Restores the input as a state block in a new processor. The call must return with every parameter
// finite and inside its range; an ignored block changes nothing; after an accepted one the tree holds
// the values the parameters took, and its save restores the same values in a fresh processor, whose
// own save is the same block.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) INT_MAX)
        return 0;

    SorvantiProcessor processor;
    const auto before = valuesOf (processor);
    const auto treeBefore = processor.apvts.state.toXmlString();

    processor.setStateInformation (data, (int) size);

    require (finiteAndInRange (processor), "a parameter is not finite or out of its range");
    if (! processor.snapRequest.load())
    {
        require (valuesOf (processor) == before, "an ignored block changed a parameter");
        require (processor.apvts.state.toXmlString() == treeBefore, "an ignored block changed the tree");
        return 0;
    }
    require (treeHoldsTheParameterValues (processor), "the tree does not hold the parameter values");

    const auto saved = saveState (processor);
    SorvantiProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    require (fresh.snapRequest.load(), "a fresh processor ignores the save");
    require (valuesOf (fresh) == valuesOf (processor), "the save restores other values");
    require (saveState (fresh) == saved, "the restored save saves another block");
    return 0;
}

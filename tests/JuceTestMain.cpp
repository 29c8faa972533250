#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

// Runs the JUCE-based tests with a message manager and a private HOME, so that settings files
// written by the processor never touch the user's own configuration.
int main (int argc, char** argv)
{
    char homeTemplate[] = "/tmp/sorvanti-test-home-XXXXXX";
    if (const char* home = ::mkdtemp (homeTemplate))
        ::setenv ("HOME", home, 1);

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{
// A fresh HOME under /tmp for this process, removed with everything in it when the process ends.
// Links inside it are removed, never followed.
class PrivateHome
{
public:
    PrivateHome()
    {
        char homeTemplate[] = "/tmp/sorvanti-test-home-XXXXXX";
        if (const char* made = ::mkdtemp (homeTemplate))
        {
            path = made;
            ::setenv ("HOME", made, 1);
        }
    }

    ~PrivateHome()
    {
        std::error_code ignored;
        if (! path.empty())
            std::filesystem::remove_all (path, ignored);
    }

    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

private:
    std::string path;
};
} // namespace

// Runs the JUCE-based tests with a message manager and a private HOME, so that settings files
// written by the processor never touch the user's own configuration. JUCE shuts down before the
// HOME goes, so nothing it saves at shutdown lands in a folder made again.
int main (int argc, char** argv)
{
    PrivateHome home;
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}

// Helper of the application tests: writes synthetic fixtures, reads back what the application
// played, and closes its window the way a window manager would. Plain C++ and Xlib, no JUCE.
//
//   sorvanti_app_probe fixtures <home> <dir>    processor settings with the U15 and U35 images under
//                                               <home>, "Sorvanti ADS-1.bin" and input.raw in <dir>,
//                                               and the ADS-1 image as hex text in <dir>/ads1.hex
//   sorvanti_app_probe analyse <file>           checks captured float32 stereo output: sound on both
//                                               channels, and left and right different (the emulated
//                                               taps, not the direct path alone)
//   sorvanti_app_probe prepare-display          creates the window-manager protocol atoms, which a
//                                               bare X server lacks and JUCE only looks up
//   sorvanti_app_probe close <window title>     sends WM_DELETE_WINDOW to the top-level window

#include "support/SyntheticProms.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
template <typename Bytes>
std::string hexOf (const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

bool writeFile (const std::string& path, const void* data, size_t size)
{
    std::ofstream out (path, std::ios::binary);
    out.write (static_cast<const char*> (data), (std::streamsize) size);
    return out.good();
}

int writeFixtures (const std::string& home, const std::string& dir)
{
    const auto set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());

    ::mkdir ((home + "/.config").c_str(), 0700);
    ::mkdir ((home + "/.config/Sorvanti").c_str(), 0700);
    const std::string settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                 "  <VALUE name=\"promU15\" val=\"" + hexOf (set.u15) + "\"/>\n"
                                 "  <VALUE name=\"promU35\" val=\"" + hexOf (set.u35) + "\"/>\n"
                                 "</PROPERTIES>\n";
    if (! writeFile (home + "/.config/Sorvanti/Sorvanti.settings", settings.data(), settings.size()))
        return 1;

    if (! writeFile (dir + "/Sorvanti ADS-1.bin", set.ads1.data(), set.ads1.size()))
        return 1;

    const auto ads1Hex = hexOf (set.ads1);
    if (! writeFile (dir + "/ads1.hex", ads1Hex.data(), ads1Hex.size()))
        return 1;

    // Input: 60 s of 16-bit stereo at 48 kHz, 80 ms tone bursts (220 Hz, half scale) every 400 ms.
    constexpr int rate = 48000;
    std::vector<std::int16_t> input ((size_t) rate * 60 * 2);
    for (size_t frame = 0; frame < input.size() / 2; ++frame)
    {
        const size_t inCycle = frame % (rate * 4 / 10);
        const double t = (double) frame / rate;
        const double v = inCycle < (size_t) (rate * 8 / 100) ? 0.5 * std::sin (2.0 * M_PI * 220.0 * t) : 0.0;
        input[2 * frame] = input[2 * frame + 1] = (std::int16_t) std::lround (v * 32767.0);
    }
    return writeFile (dir + "/input.raw", input.data(), input.size() * sizeof (std::int16_t)) ? 0 : 1;
}

int analyse (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<float> samples;
    float frame[2];
    while (in.read (reinterpret_cast<char*> (frame), sizeof (frame)))
    {
        samples.push_back (frame[0]);
        samples.push_back (frame[1]);
    }

    const size_t frames = samples.size() / 2;
    double sumL = 0, sumR = 0, maxDiff = 0;
    size_t nonFinite = 0;
    for (size_t i = 0; i < frames; ++i)
    {
        const double l = samples[2 * i], r = samples[2 * i + 1];
        if (! std::isfinite (l) || ! std::isfinite (r))
        {
            ++nonFinite;
            continue;
        }
        sumL += l * l;
        sumR += r * r;
        maxDiff = std::max (maxDiff, std::abs (l - r));
    }

    const double rmsL = frames > 0 ? std::sqrt (sumL / (double) frames) : 0.0;
    const double rmsR = frames > 0 ? std::sqrt (sumR / (double) frames) : 0.0;
    std::printf ("frames %zu  rms left %.6f  rms right %.6f  max |left - right| %.6f  non-finite %zu\n",
                 frames, rmsL, rmsR, maxDiff, nonFinite);

    const bool sounding = frames >= 48000 && rmsL > 1e-3 && rmsR > 1e-3;
    const bool emulated = maxDiff > 1e-3; // the direct path alone is the same on both channels
    return (sounding && emulated && nonFinite == 0) ? 0 : 1;
}

int prepareDisplay()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 2;

    for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
        if (XInternAtom (display, name, False) == None)
            return 1;

    XSync (display, False);
    XCloseDisplay (display);
    return 0;
}

int closeWindow (const std::string& title)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 2;

    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);

    Window root = DefaultRootWindow (display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    int sent = 0;
    if (XQueryTree (display, root, &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XTextProperty name {};
            if (XGetWMName (display, children[i], &name) && name.value != nullptr)
            {
                // The name may be UTF-8 or Latin-1; a plain ASCII title matches either way.
                const std::string windowName (reinterpret_cast<const char*> (name.value), name.nitems);
                if (windowName == title)
                {
                    XEvent event {};
                    event.xclient.type = ClientMessage;
                    event.xclient.window = children[i];
                    event.xclient.message_type = protocols;
                    event.xclient.format = 32;
                    event.xclient.data.l[0] = (long) deleteWindow;
                    event.xclient.data.l[1] = CurrentTime;
                    XSendEvent (display, children[i], False, NoEventMask, &event);
                    ++sent;
                }
                XFree (name.value);
            }
        }
        if (children != nullptr)
            XFree (children);
    }

    XFlush (display);
    XCloseDisplay (display);
    return sent > 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "fixtures" && argc == 4)
        return writeFixtures (argv[2], argv[3]);
    if (command == "analyse" && argc == 3)
        return analyse (argv[2]);
    if (command == "prepare-display" && argc == 2)
        return prepareDisplay();
    if (command == "close" && argc == 3)
        return closeWindow (argv[2]);

    std::fprintf (stderr, "usage: sorvanti_app_probe fixtures <home> <dir> | analyse <file> | prepare-display | close <title>\n");
    return 2;
}

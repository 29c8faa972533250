// Helper of the application tests: writes synthetic fixtures, reads back what the application
// played and the plug-in states it saved, and closes its window the way a window manager would.
// Plain C++ and Xlib, no JUCE.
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
//   sorvanti_app_probe state <file>             checks the layout of a saved plug-in state block and
//                                               prints its root's attributes ("attr NAME VALUE") and
//                                               each parameter ("param ID VALUE", the value as the
//                                               float it restores to)
//   sorvanti_app_probe filter-state <settings> <file>
//                                               writes the block that the wrapper's settings keep
//                                               under "filterState" (JUCE's base-64 text) to <file>
//   sorvanti_app_probe fnv1a <file>             the file's 32-bit FNV-1a hash, lowercase hexadecimal
//                                               without leading zeros

#include "support/SyntheticProms.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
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

std::vector<std::uint8_t> readFile (const std::string& path, bool& ok)
{
    std::ifstream in (path, std::ios::binary);
    ok = in.good();
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::uint32_t littleEndian32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

// The attributes of one start tag ("<NAME a="x" b="y"/>"), in order; the values are taken as
// written (the state's IDs and numbers need no unescaping).
std::vector<std::pair<std::string, std::string>> attributesOf (const std::string& tag)
{
    std::vector<std::pair<std::string, std::string>> attributes;
    size_t pos = tag.find_first_of (" \t\r\n");
    while (pos != std::string::npos)
    {
        const size_t nameStart = tag.find_first_not_of (" \t\r\n", pos);
        const size_t equals = tag.find ("=\"", nameStart);
        if (nameStart == std::string::npos || equals == std::string::npos)
            break;
        const size_t valueEnd = tag.find ('"', equals + 2);
        if (valueEnd == std::string::npos)
            break;
        attributes.emplace_back (tag.substr (nameStart, equals - nameStart), tag.substr (equals + 2, valueEnd - equals - 2));
        pos = valueEnd + 1;
    }
    return attributes;
}

// JUCE's state block: magic "VC2!", the text length (size - 9), the XML declaration and one space,
// the root element on one line, a final zero byte.
int printState (const std::string& path)
{
    bool ok = false;
    const auto block = readFile (path, ok);
    auto fail = [&path] (const char* what)
    {
        std::fprintf (stderr, "%s: %s\n", path.c_str(), what);
        return 1;
    };

    if (! ok || block.size() <= 9)
        return fail ("missing or too short");
    if (littleEndian32 (block.data()) != 0x21324356u)
        return fail ("wrong magic");
    if (littleEndian32 (block.data() + 4) != block.size() - 9)
        return fail ("length field is not the size minus 9");
    if (block.back() != 0)
        return fail ("no final zero byte");

    const std::string text (block.begin() + 8, block.end() - 1);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    if (text.compare (0, declaration.size(), declaration) != 0)
        return fail ("the text does not start with the XML declaration and a space");
    if (text.find_first_of ("\r\n\0", 0, 3) != std::string::npos)
        return fail ("the text is not one line");

    const size_t rootEnd = text.find ('>', declaration.size());
    if (rootEnd == std::string::npos)
        return fail ("no root element");
    const std::string root = text.substr (declaration.size(), rootEnd - declaration.size());
    if (root.compare (0, 7, "<PARAMS") != 0 || (root.size() > 7 && root[7] != ' ' && root[7] != '/'))
        return fail ("the root element is not PARAMS");
    for (const auto& [name, value] : attributesOf (root))
        std::printf ("attr %s %s\n", name.c_str(), value.c_str());

    for (size_t pos = text.find ("<PARAM ", rootEnd); pos != std::string::npos; pos = text.find ("<PARAM ", pos + 1))
    {
        const auto attributes = attributesOf (text.substr (pos, text.find ('>', pos) - pos));
        std::map<std::string, std::string> byName (attributes.begin(), attributes.end());
        if (byName.count ("id") == 0 || byName.count ("value") == 0)
            return fail ("a PARAM element lacks its id or value");
        char* end = nullptr;
        const float value = std::strtof (byName["value"].c_str(), &end);
        if (end == byName["value"].c_str() || *end != 0)
            return fail ("a PARAM value is not a number");
        std::printf ("param %s %.9g\n", byName["id"].c_str(), (double) value);
    }
    return 0;
}

// JUCE's base-64 text of a memory block: the size in decimal, a dot, then six bits per character
// from ".ABC...XYZabc...xyz0123456789+", filling each byte from its lowest bit up.
int writeFilterState (const std::string& settingsPath, const std::string& outputPath)
{
    bool ok = false;
    const auto settingsBytes = readFile (settingsPath, ok);
    const std::string settings (settingsBytes.begin(), settingsBytes.end());
    const size_t key = settings.find ("name=\"filterState\"");
    const size_t valueStart = key == std::string::npos ? key : settings.find ("val=\"", key);
    if (! ok || valueStart == std::string::npos)
    {
        std::fprintf (stderr, "%s: no filterState\n", settingsPath.c_str());
        return 1;
    }
    const size_t textStart = valueStart + 5;
    const std::string text = settings.substr (textStart, settings.find ('"', textStart) - textStart);

    const size_t dot = text.find ('.');
    if (dot == std::string::npos || dot == 0)
    {
        std::fprintf (stderr, "filterState has no size\n");
        return 1;
    }
    std::vector<std::uint8_t> block (std::stoul (text.substr (0, dot)), 0);

    static const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    size_t bit = 0;
    for (const char c : text.substr (dot + 1))
    {
        const size_t digit = alphabet.find (c);
        if (digit == std::string::npos)
        {
            std::fprintf (stderr, "filterState holds '%c'\n", c);
            return 1;
        }
        for (int b = 0; b < 6; ++b, ++bit)
            if (((digit >> b) & 1) != 0 && bit / 8 < block.size())
                block[bit / 8] |= (std::uint8_t) (1u << (bit % 8));
    }
    if (bit < block.size() * 8)
    {
        std::fprintf (stderr, "filterState is shorter than its size\n");
        return 1;
    }
    return writeFile (outputPath, block.data(), block.size()) ? 0 : 1;
}

int printHash (const std::string& path)
{
    bool ok = false;
    const auto bytes = readFile (path, ok);
    if (! ok)
        return 1;
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t b : bytes)
        hash = (hash ^ b) * 16777619u;
    std::printf ("%x\n", hash);
    return 0;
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
    if (command == "state" && argc == 3)
        return printState (argv[2]);
    if (command == "filter-state" && argc == 4)
        return writeFilterState (argv[2], argv[3]);
    if (command == "fnv1a" && argc == 3)
        return printHash (argv[2]);

    std::fprintf (stderr, "usage: sorvanti_app_probe fixtures <home> <dir> | analyse <file> | prepare-display | close <title>"
                          " | state <file> | filter-state <settings> <file> | fnv1a <file>\n");
    return 2;
}

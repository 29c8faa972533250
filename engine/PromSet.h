#pragma once

#include <array>
#include <cstdint>

// The three PROM images of the unit and whether each slot holds an accepted image.
// Every engine keeps its own copy; a slot whose flag is false still holds bytes.
struct PromSet
{
    std::array<std::uint8_t, 256> u15 {};  // "U15 timing": the step program of the sequencer
    std::array<std::uint8_t, 256> u35 {};  // "U35 delay": tap delays in milliseconds
    std::array<std::uint8_t, 32> ads1 {};  // "ADS-1 modulation": step masks of the eight slots
    bool hasU15 = false;
    bool hasU35 = false;
    bool hasAds1 = false;
};

// Where the U35 image keeps its delays (each entry counts milliseconds of 16 memory samples).
namespace u35
{
constexpr int reverbMedium = 0;  // bytes 0..14: reverb taps 0..14, Reverb Time Medium
constexpr int reverbLong = 16;   // bytes 16..30: the same taps, Reverb Time Long
constexpr int outputTaps = 128;  // byte 128 + 8p + i: output tap i + 1 of program p

constexpr int outputTapIndex (int program, int tap) { return outputTaps + 8 * program + tap; }
} // namespace u35

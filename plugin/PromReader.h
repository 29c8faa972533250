#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Turns the bytes of one candidate (a file or an archive entry) into a PROM image of
// `expectedSize` bytes (256 or 32): a raw image of exactly that length, or a text dump in the
// format a PROM reader prints ("Address:", a decimal address, eight bit values in brackets).
//
// `image` is emptied first and holds exactly `expectedSize` bytes after success. On failure it
// stays empty and `reason` is replaced by a one-line message; on success `reason` is untouched.
// Pure: no state, no files, no JUCE; `data` needs no terminator and may hold zero bytes.
bool readPromImage (const void* data,
                    std::uint64_t length,
                    int expectedSize,
                    std::vector<std::uint8_t>& image,
                    std::string& reason);

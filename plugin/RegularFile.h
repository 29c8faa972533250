#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

// Reads at most `limit` + 1 bytes of a regular file; empty when the path names no regular file or
// reading fails. The descriptor is checked after opening, so a path swapped for a FIFO or a device
// in the meantime is refused rather than read or waited on.
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, std::int64_t limit);

#pragma once

#include "engine/PromSet.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// 32-bit FNV-1a over a byte buffer: the short name of a PROM image.
std::uint32_t fnv1a (const void* data, std::size_t numBytes);

// The status line for a set of images: their hashes when all three are present (with a note when
// the U15 image breaks the sequence rule), otherwise the missing slots.
juce::String makePromStatus (const PromSet& set);

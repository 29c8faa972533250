#pragma once

#include <array>

// Fills the code-to-voltage table of the gain-ranging converter: code i holds the voltage of its
// level (mantissa times range gain plus range offset, in units of full scale 6980.445985461785 at
// 10 V), negative when the sign bit (bit 10) is clear, rounded to the nearest float.
void buildDacTable (std::array<float, 2048>& table,
                    const std::array<double, 4>& rangeGain,
                    const std::array<double, 4>& rangeOffset);

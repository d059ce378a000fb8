// What is heard, as remembered, applied to the engine alone: the equaliser, the
// generator, the loop, the output's level, ReplayGain and the takes' format. A file
// named on the command line starts with them before the window exists; the window's
// controls then show the same values.
#pragma once

#include "app/Settings.h"

#include <cstdint>

class TBasicAudioEngine;

// The generator's frequency bar: its range, and the frequency of a position on it
// (finer steps at the low end).
constexpr int kGeneratorBarMin = 20, kGeneratorBarMax = 20000;
std::uint32_t GeneratorBarFrequency(int position);

// The generator's three levels, as the level box offers them.
constexpr std::uint16_t kGeneratorLevels[] = {16, 45, 128};

void ApplyHeardSettings(TBasicAudioEngine& engine, const TWavorySettings& s);

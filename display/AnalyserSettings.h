// What the analyser shows and how: its mode, the signal it reads and each picture's
// choices. A plain value, remembered with the program's settings.
#pragma once

#include "analysis/AnalysisTap.h"
#include "analysis/Goniometer.h"
#include "analysis/LoudnessHistory.h"
#include "analysis/OctaveBands.h"
#include "analysis/Spectrogram.h"
#include "analysis/SpectrumAnalyser.h"

enum class TAnalyserMode { Spectrum, Spectrogram, ThirdOctave, Goniometer, Loudness };
constexpr int kAnalyserModes = 5;
const char* AnalyserModeName(TAnalyserMode mode);
// "Output mix", "Input", "Player alone".
const char* AnalysisSourceName(TAnalysisSource source);

struct TAnalyserSettings {
    TAnalyserMode Mode = TAnalyserMode::Spectrum;
    TAnalysisSource Source = TAnalysisSource::Output;
    TSpectrumSettings Spectrum;
    bool SpectrumLogarithmic = true;
    double SpectrumRangeDb = 120.0;  // the grid from 0 dBFS down by this much
    // Size, window and channel; the step and the history follow from the picture.
    TSpectrogramSettings Spectrogram;
    TSpectrogramScale SpectrogramScale;  // a High frequency of 0: Nyquist
    double SpectrogramSeconds = 10.0;
    TOctaveSettings Octave;
    TGonioSettings Gonio;
    TLoudnessTarget Target = TLoudnessTarget::EbuR128;
    double LoudnessMinutes = 3.0;  // shown; ten minutes are kept
    bool operator==(const TAnalyserSettings&) const = default;
};

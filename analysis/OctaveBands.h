// The 1/3-octave analyser: the 31 bands from 20 Hz to 20 kHz with base-10 band edges,
// each the energy behind its own sixth-order Butterworth band-pass (the class 1 shape),
// averaged over a time constant or since the last reset, with peak hold.
#pragma once

#include "analysis/FrameTransform.h"

#include <array>
#include <cstddef>
#include <vector>

struct TThirdOctaveBand {
    double Nominal;        // the band's name in Hz: 20, 25, 31.5 ... 20000
    double Centre;         // 1000 * 10^(x/10), the exact mid-band frequency
    double Lower, Upper;   // the band edges, Centre * 10^(-+1/20)
    const char* Label;     // "20", "31.5", "1k", "12.5k"
};
constexpr int kThirdOctaveBands = 31;
const std::array<TThirdOctaveBand, kThirdOctaveBands>& ThirdOctaveBands();

struct TOctaveSettings {
    // Both: the mean power of left and right.
    TChannelChoice Channel = TChannelChoice::Both;
    double TimeConstant = 1.0;  // seconds; 0: the mean since the last reset
    double PeakDecay = 10.0;    // dB per second
    bool operator==(const TOctaveSettings&) const = default;
};

// What the bands show: level and held peak per band (dBFS), and which bands this rate has.
struct TBandsData {
    std::array<double, kThirdOctaveBands> Level{}, Peak{};
    std::array<bool, kThirdOctaveBands> Available{};
};

class TThirdOctaveAnalyser {
public:
    explicit TThirdOctaveAnalyser(double sampleRate = 44100.0, const TOctaveSettings& settings = {});

    const TOctaveSettings& Settings() const { return FSettings; }
    // A new channel starts anew; the time constant and decay keep what was measured.
    void SetSettings(const TOctaveSettings& settings);
    double SampleRate() const { return FRate; }
    void SetSampleRate(double rate);
    // The levels and peaks start anew; the filters keep running.
    void Reset();

    void AddFrames(const float* left, const float* right, std::size_t n);

    // A band whose lower edge lies beyond Nyquist is not measured at this rate.
    bool Available(int band) const { return FBands[static_cast<std::size_t>(band)].Available; }
    // Sine-calibrated: a sine of peak amplitude A at a band's centre reads 20 log10 A there.
    double LevelDb(int band) const;
    double PeakDb(int band) const;
    TBandsData Data() const;
    // The band-pass' gain at a frequency (1 at the centre).
    double Response(int band, double hz) const;

private:
    struct TBiquad {
        double B0, B2, A1, A2;  // b1 = 0: every section is a band-pass (1 - z^-2)
    };
    struct TBand {
        bool Available = false;
        TBiquad Sections[3];
        double State[2][3][2] = {};  // per channel and section, transposed direct form II
        double Energy = 0.0;         // averaged mean square
        double Peak = 0.0;           // held mean square
    };
    void Design();
    void Restart();
    void Chunk(const float* left, const float* right, std::size_t n);

    double FRate;
    TOctaveSettings FSettings;
    std::array<TBand, kThirdOctaveBands> FBands;
    double FSeconds = 0.0;  // measured since the last reset
    std::vector<double> FMid;  // the chosen mix of one chunk
};

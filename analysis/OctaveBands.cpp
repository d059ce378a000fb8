/*
 * Measures the level in 31 third-octave bands by passing the signal through each band's own
 * three-section IIR band-pass and averaging the squared output. MakeBands builds the band table
 * once. Design derives every band's coefficients from the sample rate, normalises them to unity
 * gain at the centre, and clears the filter state through Restart. AddFrames splits input into
 * chunks. Chunk mixes the chosen channel into FMid, filters it per band with state carried across
 * chunks, and updates each band's smoothed energy and decaying peak, which LevelDb, PeakDb and
 * Data read as sine-calibrated decibels.
 */
#include "analysis/OctaveBands.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr std::size_t kBandChunk = 512;

std::array<TThirdOctaveBand, kThirdOctaveBands> MakeBands() {
    static const double nominal[kThirdOctaveBands] = {20,   25,   31.5, 40,   50,   63,   80,    100,   125,   160,   200,
                                                      250,  315,  400,  500,  630,  800,  1000,  1250,  1600,  2000,  2500,
                                                      3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
    static const char* const labels[kThirdOctaveBands] = {"20",  "25",  "31.5", "40",  "50",   "63",  "80",  "100",
                                                          "125", "160", "200",  "250", "315",  "400", "500", "630",
                                                          "800", "1k",  "1.25k", "1.6k", "2k", "2.5k", "3.15k", "4k",
                                                          "5k",  "6.3k", "8k",  "10k", "12.5k", "16k", "20k"};
    std::array<TThirdOctaveBand, kThirdOctaveBands> bands{};
    for (int i = 0; i < kThirdOctaveBands; ++i) {
        // Centres step by a tenth of a decade from 1 kHz at i = 17: i = 0 gives about 19.95 Hz and
        // i = 30 about 19953 Hz. The edges lie a twentieth of a decade to either side, a ratio of
        // about 1.122.
        const double centre = 1000.0 * std::pow(10.0, (i - 17) / 10.0);
        bands[static_cast<std::size_t>(i)] = {nominal[i], centre, centre * std::pow(10.0, -0.05),
                                              centre * std::pow(10.0, 0.05), labels[i]};
    }
    return bands;
}

// A band's upper edge is taken no closer to Nyquist than this share of the rate, where
// the bilinear transform would squeeze the filter's top into nothing.
constexpr double kHighestEdge = 0.499;

}  // namespace

const std::array<TThirdOctaveBand, kThirdOctaveBands>& ThirdOctaveBands() {
    // Built once, on the first call, and shared by every analyser.
    static const auto bands = MakeBands();
    return bands;
}

TThirdOctaveAnalyser::TThirdOctaveAnalyser(double sampleRate, const TOctaveSettings& settings)
    : FRate(sampleRate > 0 ? sampleRate : 44100.0), FSettings(settings), FMid(2 * kBandChunk) {
    Design();
}

void TThirdOctaveAnalyser::SetSettings(const TOctaveSettings& settings) {
    // Only a channel change clears the filter state, since that state holds the previous signal; a
    // new time constant or peak decay applies from the next chunk on.
    const bool anew = settings.Channel != FSettings.Channel;
    FSettings = settings;
    if (anew) Restart();
}

void TThirdOctaveAnalyser::SetSampleRate(double rate) {
    // A non-positive or unchanged rate keeps the current filters.
    if (rate <= 0 || rate == FRate) return;
    FRate = rate;
    Design();
}

void TThirdOctaveAnalyser::Reset() {
    // Only the averages are cleared and the filter state stays, unlike Restart, which clears both.
    for (TBand& b : FBands) b.Energy = b.Peak = 0.0;
    FSeconds = 0.0;
}

void TThirdOctaveAnalyser::Restart() {
    for (TBand& b : FBands)
        for (auto& channel : b.State)
            for (auto& section : channel) section[0] = section[1] = 0.0;
    Reset();
}

void TThirdOctaveAnalyser::Design() {
    // Third-order Butterworth low-pass poles, turned into a band-pass between the prewarped
    // edges and taken to z by the bilinear transform: six poles, three sections.
    const double fs = FRate, pi = std::numbers::pi;
    const std::complex<double> prototype[3] = {std::polar(1.0, 2.0 * pi / 3.0), -1.0, std::polar(1.0, 4.0 * pi / 3.0)};
    for (int i = 0; i < kThirdOctaveBands; ++i) {
        const TThirdOctaveBand& band = ThirdOctaveBands()[static_cast<std::size_t>(i)];
        TBand& b = FBands[static_cast<std::size_t>(i)];
        // A band is measured only when its lower edge is below 0.45 of the rate: at 32000 Hz the
        // 16 kHz band (lower edge about 14125 Hz, under 14400) is kept, and the 20 kHz band (about
        // 17783 Hz) is dropped.
        b.Available = band.Lower < 0.45 * fs;
        if (!b.Available) continue;
        // The edges are prewarped with 2 fs tan(pi f / fs) so that the bilinear transform puts
        // them back at exactly those frequencies.
        const double w1 = 2.0 * fs * std::tan(pi * band.Lower / fs);
        const double w2 = 2.0 * fs * std::tan(pi * std::min(band.Upper, kHighestEdge * fs) / fs);
        const double bw = w2 - w1, w0sq = w1 * w2;
        std::vector<std::complex<double>> complexPoles, realPoles;
        for (const auto& p : prototype) {
            // The low-pass to band-pass step maps each prototype pole p to the two roots of s^2 -
            // p bw s + w0^2, that is h +- d with h = p bw / 2.
            const std::complex<double> h = p * bw / 2.0, d = std::sqrt(h * h - w0sq);
            for (const auto& s : {h + d, h - d}) {
                const std::complex<double> z = (2.0 * fs + s) / (2.0 * fs - s);
                // A pole above the real axis stands for its conjugate pair and becomes one
                // section. Poles below the axis are dropped as the other halves of those pairs,
                // and near-real ones are collected to be paired.
                if (z.imag() > 1e-12) complexPoles.push_back(z);
                else if (z.imag() >= -1e-12) realPoles.push_back(z.real());
            }
        }
        int k = 0;
        // Each section has numerator 1 - z^-2 and denominator 1 - 2 Re(z) z^-1 + |z|^2 z^-2, whose
        // roots are the pole and its conjugate.
        for (const auto& z : complexPoles) b.Sections[k++] = {1.0, -1.0, -2.0 * z.real(), std::norm(z)};
        for (std::size_t r = 0; r + 1 < realPoles.size() && k < 3; r += 2)
            b.Sections[k++] = {1.0, -1.0, -(realPoles[r].real() + realPoles[r + 1].real()),
                               (realPoles[r] * realPoles[r + 1]).real()};
        // Unity gain at the centre: the analogue centre, taken through the same transform.
        const double centre = 2.0 * std::atan(std::sqrt(w0sq) / (2.0 * fs)) * fs / (2.0 * pi);
        const double gain = Response(i, centre);
        for (TBiquad& s : b.Sections) {
            // The gain is divided out in equal parts, its cube root per section, so the three
            // together give exactly 1 at the centre; B2 follows B0 to keep the 1 - z^-2 shape.
            s.B0 /= std::cbrt(gain);
            s.B2 = -s.B0;
        }
    }
    // New coefficients make the old state meaningless, so every section starts from zero.
    Restart();
}

double TThirdOctaveAnalyser::Response(int band, double hz) const {
    const TBand& b = FBands[static_cast<std::size_t>(band)];
    if (!b.Available) return 0.0;
    // Evaluates each section at z^-1 = e^(-j 2 pi f / fs) and multiplies the magnitudes. Design
    // calls this before normalising, so there it returns the raw centre gain.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / FRate), z2 = z1 * z1;
    double g = 1.0;
    for (const TBiquad& s : b.Sections) g *= std::abs((s.B0 + s.B2 * z2) / (1.0 + s.A1 * z1 + s.A2 * z2));
    return g;
}

void TThirdOctaveAnalyser::AddFrames(const float* left, const float* right, std::size_t n) {
    while (n > 0) {
        const std::size_t take = std::min(n, kBandChunk);
        Chunk(left, right, take);
        left += take;
        right += take;
        n -= take;
    }
}

void TThirdOctaveAnalyser::Chunk(const float* left, const float* right, std::size_t n) {
    // FMid receives one mixed signal, or for Both the left channel at offset 0 and the right at
    // kBandChunk, filtered as two signals whose powers are averaged.
    int signals = 1;
    double* x = FMid.data();
    switch (FSettings.Channel) {
        case TChannelChoice::Left: std::copy(left, left + n, x); break;
        case TChannelChoice::Right: std::copy(right, right + n, x); break;
        case TChannelChoice::Mid: for (std::size_t i = 0; i < n; ++i) x[i] = 0.5 * (left[i] + right[i]); break;
        case TChannelChoice::Side: for (std::size_t i = 0; i < n; ++i) x[i] = 0.5 * (left[i] - right[i]); break;
        case TChannelChoice::Both:
            std::copy(left, left + n, x);
            std::copy(right, right + n, x + kBandChunk);
            signals = 2;
            break;
    }
    const double seconds = static_cast<double>(n) / FRate;
    // With a time constant the old energy keeps exp(-dt / tau): 512 frames at 44100 Hz with tau 1
    // s keep about 0.9885. With 0, keep is the share of time already measured, which gives a plain
    // running mean; the first chunk after a reset has keep 0 and sets the energy outright.
    const double keep = FSettings.TimeConstant > 0 ? std::exp(-seconds / FSettings.TimeConstant)
                                                   : FSeconds / (FSeconds + seconds);
    // The held peak falls by PeakDecay dB per second on the power scale: 10 dB/s over 512 frames
    // at 44100 Hz multiplies it by about 0.9736.
    const double fall = std::pow(10.0, -FSettings.PeakDecay * seconds / 10.0);
    for (TBand& b : FBands) {
        if (!b.Available) continue;
        double sum = 0.0;
        for (int c = 0; c < signals; ++c) {
            const double* in = x + static_cast<std::size_t>(c) * kBandChunk;
            double s[3][2];
            // The state is worked on in locals and written back after the chunk, so it carries
            // across chunk boundaries.
            for (int k = 0; k < 3; ++k) s[k][0] = b.State[c][k][0], s[k][1] = b.State[c][k][1];
            for (std::size_t i = 0; i < n; ++i) {
                double v = in[i];
                for (int k = 0; k < 3; ++k) {
                    const TBiquad& q = b.Sections[k];
                    // Transposed direct form II with b1 = 0: the first state gets no input term,
                    // and the second gets B2 times the input.
                    const double y = q.B0 * v + s[k][0];
                    s[k][0] = -q.A1 * y + s[k][1];
                    s[k][1] = q.B2 * v - q.A2 * y;
                    v = y;
                }
                sum += v * v;
            }
            for (int k = 0; k < 3; ++k) b.State[c][k][0] = s[k][0], b.State[c][k][1] = s[k][1];
        }
        // Dividing by the samples of both signals makes Both the mean power of left and right.
        const double meanSquare = sum / static_cast<double>(n * static_cast<std::size_t>(signals));
        b.Energy = keep * b.Energy + (1.0 - keep) * meanSquare;
        // The peak holds the largest energy and decays from there, never dropping below the
        // current energy.
        b.Peak = std::max(b.Energy, b.Peak * fall);
    }
    FSeconds += seconds;
}

double TThirdOctaveAnalyser::LevelDb(int band) const {
    const double e = FBands[static_cast<std::size_t>(band)].Energy;
    // Doubling the mean square calibrates to a sine: amplitude A has mean square A^2/2, so it
    // reads 20 log10 A. Energies at or below 1e-20 read -200 dB.
    return e > 1e-20 ? 10.0 * std::log10(2.0 * e) : -200.0;
}

double TThirdOctaveAnalyser::PeakDb(int band) const {
    const double e = FBands[static_cast<std::size_t>(band)].Peak;
    return e > 1e-20 ? 10.0 * std::log10(2.0 * e) : -200.0;
}

TBandsData TThirdOctaveAnalyser::Data() const {
    TBandsData d;
    for (int i = 0; i < kThirdOctaveBands; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        d.Available[k] = Available(i);
        d.Level[k] = LevelDb(i);
        d.Peak[k] = PeakDb(i);
    }
    return d;
}

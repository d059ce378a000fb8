// Every filter of the catalogue, the three-band equaliser and the multi-filter's
// type changes render a fixed signal to the same samples, to the last bit, as
// recorded below. A change of structure must leave these digests alone; a change
// of what a filter computes shows here first and needs new digests on purpose.
#include "dsp/DSP3BandEQ.h"
#include "dsp/DSPMultiFilter.h"

#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Eight blocks of DSPBlockLength samples, laid out as described at Signal.
constexpr int Blocks = 8;
constexpr int Samples = Blocks * DSPBlockLength;

// FNV-1a over the bit patterns of the values.
struct TDigest {
    // Starts from the 64-bit FNV offset basis. Each byte is XORed in and then multiplied by the
    // FNV prime.
    std::uint64_t Value = 0xcbf29ce484222325;
    // Bytes go in from the least significant up, so 0.0 and -0.0, or NaNs with different payloads,
    // give different digests.
    void Add(double x) {
        std::uint64_t bits;
        // memcpy copies the bit pattern into an integer without breaking aliasing rules.
        std::memcpy(&bits, &x, sizeof bits);
        for (int i = 0; i < 8; ++i, bits >>= 8) {
            Value ^= bits & 0xFF;
            Value *= 0x100000001b3ull;
        }
    }
    void Add(const double* x, int count) {
        for (int i = 0; i < count; ++i) Add(x[i]);
    }
};

// Noise and a rising sine at half scale, then in turn: a block far beyond full
// scale (clippers and limits), one of denormal values (flushes and the ladder's
// recovery), one of silence (ringing out) and a unit step.
const std::vector<double>& Signal() {
    // Built once on the first call and shared. Callers that process it in place copy it first.
    static const std::vector<double> signal = [] {
        std::vector<double> x(Samples);
        // The same linear congruential step as Noise, mapped to -1..1 with its own seed.
        std::uint32_t s = 2024;
        double phase = 0.0;
        for (int n = 0; n < Samples; ++n) {
            s = s * 1664525u + 1013904223u;
            const double noise = static_cast<double>(s) / 2147483648.0 - 1.0;
            // The instantaneous frequency rises 5 Hz per sample from 30 Hz, so the sine sweeps
            // upward across the whole signal.
            phase += 2.0 * 3.141592653589793 * (30.0 + 5.0 * n) / 44100.0;
            x[static_cast<std::size_t>(n)] = 0.3 * noise + 0.2 * std::sin(phase);
        }
        // Overwrites four blocks. Block 3 is scaled by 40 (peaks up to ±20 from ±0.5), and block 5
        // holds alternating-sign denormals of 1 to 7 times 1e-310. Block 6 is zeros and block 7
        // ones.
        for (int i = 0; i < DSPBlockLength; ++i) {
            x[3 * DSPBlockLength + i] *= 40.0;
            x[5 * DSPBlockLength + i] = (i % 2 ? -1.0 : 1.0) * 1e-310 * (1 + i % 7);
            x[6 * DSPBlockLength + i] = 0.0;
            x[7 * DSPBlockLength + i] = 1.0;
        }
        // Sets the first sample of block 0 to 1.
        x[0] = 1.0;
        return x;
    }();
    return signal;
}

// One row of filter settings.
struct TParams {
    double Frequency, Resonance, Bandwidth;
};

// The class defaults (all negative: no setter), ordinary settings, the corners,
// and values beyond every limit on both sides.
constexpr TParams ParamSets[] = {
    {-1e9, -1e9, -1e9}, {1000, 0.5, 0.2}, {60, 0.95, 0.9}, {15000, 0.05, 0.05},
    {30000, 1.5, 2.0},  {-5, -1, 0},      {22050, 0.999, 0.999},
};

void Apply(TDSPCustomFilter& f, const TParams& p) {
    // Only an exact -1e9 frequency skips the setters, leaving class defaults. The other sets
    // include 30000 Hz, resonance 1.5 and bandwidth 2 above range, and -5, -1 and 0 below.
    if (p.Frequency == -1e9) return;
    f.SetFrequency(p.Frequency);
    f.SetResonance(p.Resonance);
    f.SetBandwidth(p.Bandwidth);
}

// Hashes stored and derived parameters as well as audio, so a change in clamping or coefficient
// derivation shows even where the output does not.
void AddDerived(TDigest& d, const TDSPCustomFilter& f) {
    for (double v : {f.Frequency, f.Resonance, f.Bandwidth, f.Cutoff(), f.Res(), f.Band(), f.CoefA(), f.CoefB()})
        d.Add(v);
}

// Configured as the multi-filter configures a filter it creates.
std::unique_ptr<TDSPCustomFilter> Made(int type, TDSPXState* state = nullptr) {
    // Builds the catalogue class for type, the same way the multi-filter does.
    std::unique_ptr<TDSPCustomFilter> f = CreateCatalogueFilter(type);
    // LinkDSPXState is called only when an external record is passed; otherwise the filter gets
    // its own State. Reset and Recalculate follow, as in Configured.
    if (state) f->LinkDSPXState();
    f->UpdateDSPXState(state ? state : f->State());
    f->Reset();
    f->Recalculate();
    return f;
}

// Copies the signal, processes it block by block in place, and hashes every sample.
void RenderBlocks(TDSPControl& f, TDigest& d) {
    std::vector<double> x = Signal();
    for (int b = 0; b < Blocks; ++b) f.ProcessArray(x.data() + b * DSPBlockLength);
    d.Add(x.data(), Samples);
}

// Block path (ProcessArray) for every parameter set.
std::uint64_t BlockDigest(int type) {
    // A fresh filter for every parameter set, all hashed into one running digest.
    TDigest d;
    for (const TParams& p : ParamSets) {
        auto f = Made(type);
        Apply(*f, p);
        AddDerived(d, *f);
        RenderBlocks(*f, d);
        // Derived values are hashed again after rendering, so anything processing changes in them
        // is caught.
        AddDerived(d, *f);
    }
    return d.Value;
}

// Sample paths: Compute through ProcessSampleValue, then ProcessSample in place.
std::uint64_t SampleDigest(int type) {
    // The whole signal goes through ProcessSampleValue. Then the first block goes through
    // ProcessSample on the same filter, continuing its history. Input() and Output() come last.
    TDigest d;
    for (const TParams& p : ParamSets) {
        auto f = Made(type);
        Apply(*f, p);
        const std::vector<double>& x = Signal();
        for (int n = 0; n < Samples; ++n) d.Add(f->ProcessSampleValue(x[static_cast<std::size_t>(n)]));
        for (int n = 0; n < DSPBlockLength; ++n) {
            double v = x[static_cast<std::size_t>(n)];
            f->ProcessSample(v);
            d.Add(v);
        }
        d.Add(f->Input());
        d.Add(f->Output());
    }
    return d.Value;
}

// The work-buffer and port operations, with modulation read from ports 1 and 2.
std::uint64_t PortDigest(int type) {
    // One filter serves every operation, so state carries from one step to the next.
    TDigest d;
    std::vector<double> freq(DSPBlockLength), mod(DSPBlockLength);
    const std::vector<double>& x = Signal();
    auto f = Made(type);
    // Buffers are switched on, and state and coefficients refreshed, before frames is read from
    // the state.
    f->SetUseBuffers(true);
    f->UpdateDSPXState(f->State());
    f->Recalculate();
    const int frames = f->State()->FrameCount;
    using TOperation = void (TDSPCustomFilter::*)();
    // Seven operations, paired by index with firstFreq and firstMod. ProcessModFreqRes runs twice,
    // the second time with frequency 0.
    const TOperation operations[] = {
        &TDSPCustomFilter::ProcessModFreq,     &TDSPCustomFilter::ProcessModRes,  &TDSPCustomFilter::ProcessModFreqRes,
        &TDSPCustomFilter::ProcessModBand,     &TDSPCustomFilter::ProcessModFreqBand, &TDSPCustomFilter::ProcessPort,
        &TDSPCustomFilter::ProcessModFreqRes,
    };
    // Frequencies reach 40000 and 0, and modulations 1.7 and -0.2, beyond the usual ranges.
    const double firstFreq[] = {200, 3000, 12000, 40000, 7, 500, 0};
    const double firstMod[] = {0.1, 0.9, 0.4, 1.7, -0.2, 0.6, 0.3};
    int step = 0;
    for (TOperation op : operations) {
        freq.assign(DSPBlockLength, firstFreq[step]);
        mod.assign(DSPBlockLength, firstMod[step]);
        // Port 0 reads block step % Blocks of the signal; ports 1 and 2 hold constant frequency
        // and modulation.
        f->SetPort(0, x.data() + (step % Blocks) * DSPBlockLength);
        f->SetPort(1, freq.data());
        f->SetPort(2, mod.data());
        (f.get()->*op)();
        // frames values of work buffer B are hashed after each operation.
        d.Add(f->BufferB(), frames);
        AddDerived(d, *f);
        ++step;
    }
    // Last comes a direct LoadBuffer and ProcessBuffer on the over-driven block 3, then Reset and
    // one sample of 0.5.
    f->LoadBuffer(x.data() + 3 * DSPBlockLength);
    f->ProcessBuffer();
    d.Add(f->BufferB(), frames);
    f->Reset();
    d.Add(f->ProcessSampleValue(0.5));
    return d.Value;
}

// Parameters changed between blocks while the signal history goes on, with a
// Reset half way.
std::uint64_t SweepDigest(int type) {
    // One filter runs all eight blocks, with new parameters applied before each block.
    TDigest d;
    auto f = Made(type);
    std::vector<double> x = Signal();
    const TParams sweep[Blocks] = {{100, 0.1, 0.1},   {400, 0.3, 0.3},     {1600, 0.6, 0.5}, {6400, 0.9, 0.7},
                                   {12800, 0.99, 0.9}, {3200, 0.999, 0.999}, {50, 0.001, 0.001}, {8000, 0.5, 0.5}};
    for (int b = 0; b < Blocks; ++b) {
        Apply(*f, sweep[b]);
        // Reset comes after block 4's parameters are set, so history from blocks 0–3 is dropped
        // while the new settings stay.
        if (b == 4) f->Reset();
        f->ProcessArray(x.data() + b * DSPBlockLength);
        AddDerived(d, *f);
    }
    d.Add(x.data(), Samples);
    return d.Value;
}

// On a state record of its own at 48000 Hz, as the filter stage runs at that rate.
std::uint64_t RateDigest(int type) {
    // One shared 48000 Hz record serves three filters in turn: class defaults, ordinary settings,
    // and the above-limit set.
    TDigest d;
    TDSPXState state;
    InitDSPXState(state, 48000, DSPBlockLength);
    // ParamSets[0] keeps the defaults, [1] is ordinary and [4] is above every limit.
    for (const TParams& p : {ParamSets[0], ParamSets[1], ParamSets[4]}) {
        auto f = Made(type, &state);
        Apply(*f, p);
        AddDerived(d, *f);
        RenderBlocks(*f, d);
    }
    return d.Value;
}

// One row per catalogue type with five digests: block, sample, port, sweep and rate. Rows 36 and
// 37 are equal, as both types resolve to TPinkNoiseFilter; rows 47 and 50 are equal too.
struct TGolden {
    int Type;
    std::uint64_t Block, Sample, Port, Sweep, Rate;
};

// Recorded from the filters as they stood before their code was shared out.
constexpr TGolden Golden[] = {
    {0, 0x94f438e0e540c665, 0xf84243977cdc2920, 0x233c47dff4e28309, 0x9a978cd7d35fb36c, 0xe6123152d477653d},
    {1, 0x63ebaf7f3928bf5a, 0x6ee311bcd74836bb, 0xcb5163188dc39409, 0x3525bd378eb74505, 0x7fcdf5c95b1ded97},
    {2, 0x74c8281dd52bd24e, 0x65038f9d0d5a7318, 0x7781c6e0b8b03546, 0xeb2d967d80cd211d, 0xd049b8d0154e4a9e},
    {3, 0xa5afb4fc9665ab43, 0x4167bd97100d3059, 0x22759e2fb1a78fcc, 0x9534b7a801a6ac41, 0xef80b604cbd89fe6},
    {4, 0x4592d005f88f3fdb, 0x0001848ff15fb544, 0xa02aed3b1b957d22, 0xd58539eac6f78df4, 0xca64a85b6a491484},
    {5, 0xa067914b30621f9b, 0xd08324977e7d2ca0, 0xd4e28b2edc5d8bb2, 0x0f56f5959c07e3e3, 0xac98c9452a2929e7},
    {6, 0x4ad5eff9a82ec5dc, 0xd6f856304103436d, 0x2eeece0afd6330ff, 0xff70a7bb4676513f, 0x4151cadb6cef3da7},
    {7, 0x942177607ae9200a, 0x2121f85fccf51e52, 0x876a270a7a54d02a, 0x07c18853f9ed8113, 0xc23626cf95eb820a},
    {8, 0xc3633f824e6d68a9, 0x0c7f8048f44cbe3e, 0x7c15b27bf5539f28, 0x317b5ec8ce40c94d, 0x99d85258e46a9295},
    {9, 0x86dd3d11542c0e31, 0x00e51418507810ed, 0xc68d7bce5a720f0c, 0xefa447f61d044e3d, 0xd68c599c18a7aebe},
    {10, 0xb5df76ede0d7f93d, 0x8cb5a944fdac6c92, 0xe92fef4e6c02286c, 0x882ac0291d3ecaa1, 0xc98310b103070631},
    {11, 0x0be6ddfdb5d8056a, 0x4bcfba9f174c8fd3, 0xf1179a4794c13e23, 0x7dd41a7f4178c434, 0x831571d7b07943b7},
    {12, 0x73b19fc994e75fa0, 0x6a3aad88fc69786e, 0x26a11061b4a63356, 0x97db012bfdb97c54, 0xc3f8d369b6d143fb},
    {13, 0x371c6cee20da2b26, 0x06822465fb5fd98b, 0x1a954722a419a33c, 0x98a5e8091794255e, 0x5d5d66786b7cdf83},
    {14, 0xc8738536eb37fc4a, 0x5e35ece632900bb3, 0x14ea08075ffb8329, 0x1ab94dee280d87aa, 0x915717f393cb059f},
    {15, 0x74f5fd051f839545, 0x86988b9ae49dab8d, 0xc7b02ec744109406, 0x2b435ee9b090ed60, 0x89e4a187a96bbc53},
    {16, 0xa543a29964b725ac, 0x511cd22d188e7399, 0x2231ef7daa8efeab, 0xfa3925c1848efd32, 0xbb23cd222b5a7c82},
    {17, 0xf09ad73b2f980f0e, 0x896837c86e332ab2, 0xb6bf2f79f22a965c, 0x242febfe11380371, 0xdafac38947b51b82},
    {18, 0x4a5d302a5d40c37f, 0xfa67037568f590fd, 0x95d647b78ad81c3c, 0x61977220b78c76fb, 0xc99dc8c6d7dfa81c},
    {19, 0x9547cac3eed3da93, 0x9c99818dda67b7cc, 0x7ea54726ef87f582, 0x9ff326c666d62e9b, 0x8fd7431c26f61f77},
    {20, 0x1f98ef6d142e641e, 0x2f8882d9c054a305, 0x223db4288c3b8512, 0x665342e185c8d5a0, 0xdfa12a94545cfd08},
    {21, 0x805c9e6bd79dd895, 0xc65c3abf1a3910ad, 0x67f3d12195a404d8, 0x7eaf01190af27dcb, 0xaae8f5c24c8a427a},
    {22, 0x68bc15d3e39a1917, 0x928d80dfa9b2219f, 0x2b145524be1f9533, 0xb2fe72d672e6f20a, 0xd778057b4a307a4e},
    {23, 0xdb33d122e25e4e0f, 0xc2e1455bbe8774e0, 0xffc0017aa7b27dd9, 0x21d384fc0708e0dc, 0x282332dbf8c406bb},
    {24, 0xc4267865c5706485, 0x3dd3d29c4dc5bb1d, 0x9ad811eb045e0a9b, 0xdf640010166a81e3, 0x84def7b95766c406},
    {25, 0x54f459025772d0d8, 0x5abe641dc9b3c485, 0xba5e59540162e857, 0x64e8cfaab4252ef9, 0xac5d724f6439741a},
    {26, 0x1def4e584b1e6a51, 0x7d4b24c3e3c4ddd8, 0xb57111216c060135, 0x68a927709b4fdaac, 0x067e515785b221ef},
    {27, 0x4265832b0fc553be, 0x0f264cf538f90ad7, 0xbc7466abbbc7ab4d, 0xbec3e545f9ab5000, 0x8982b79616532b86},
    {28, 0xa0dd69844948da2c, 0x6c8592eb9d7da9ad, 0xf9d76819f30cb85d, 0x03bbd21d13e40219, 0xd05a42a44165bc2c},
    {29, 0x8a631ad45aca1a76, 0x044a2a4af9f2e224, 0x0ad9bb0465fa496d, 0xc377ece4a9de98d3, 0x0f620a13a800ab04},
    {30, 0xbb210e8d2615804c, 0xd9dcd973cef69e41, 0xd3dbfb87f9e7512b, 0x5de9413165548e33, 0x760679d15443c658},
    {31, 0x73d6d4eaf7aaa08c, 0xe25fd3f507b2f970, 0x8aa758f53ee11565, 0xd2d98ad07fe16829, 0xe52b0549c78974e9},
    {32, 0x8e7b5c11689f0780, 0x840a72afe3cf0c53, 0x171dc1396567742e, 0x6bd94c87e37446ba, 0xf7c8d6a2fea21f39},
    {33, 0xa9bc5cab4606863b, 0xfda16348f5d58314, 0x16eaceb156d65436, 0x72f128b25742513b, 0x6af8b4d66ff33ad0},
    {34, 0xf3b72602b50393fa, 0x7fc2e6108ed87875, 0x892bbc4bca446809, 0x2513f89a29ae6f05, 0xf7790f91978a7dd0},
    {35, 0x90f4b6250997cdda, 0x39c3ab71c4001558, 0xa619e7210c408157, 0x7311b3bede74d954, 0xcf1df59cbfc335cf},
    {36, 0x127d0f879cb2edc4, 0xd140c22a9e246a2d, 0x9b638c29d41198e1, 0x6aaaa6a350fb760a, 0xca23573bbfc2a392},
    {37, 0x127d0f879cb2edc4, 0xd140c22a9e246a2d, 0x9b638c29d41198e1, 0x6aaaa6a350fb760a, 0xca23573bbfc2a392},
    {38, 0xef129c7358486a5d, 0x06a9829297dcdc1f, 0x569b90f01b84b146, 0xe824d0274f67cc29, 0x1d478e68a1b54d8a},
    {39, 0x4a510e3939ed668b, 0x6ece91ce87ab2694, 0x2f5079fd6f868d4f, 0x9f36812f03f3112e, 0x9e56c9de75971bc6},
    {40, 0x85ba7007824db5b4, 0x15b6bb475c1e9b2d, 0xb587561bb3b42902, 0x3b1948838c875c9e, 0x9d989d312b5fbad3},
    {41, 0x6be87d0164956220, 0xc47fcebde0f19683, 0x91e5440766778124, 0x7643d50acf775475, 0x865bd1b531c812e3},
    {42, 0x26a67695cb6f6496, 0xdaccb60e3cbbd465, 0x0e7443212348fb69, 0xf3700c17ab58983e, 0xed120e27f490c643},
    {43, 0x1649c3544c5516aa, 0xdab9522ad4aced33, 0x70b6bdbc6a6c00fe, 0xd79264d7a6ce329a, 0x629fdf1ffe1f0137},
    {44, 0x220f19ad14e71c5e, 0x0d2e1d8a43e4406a, 0x2664eb22265b58ce, 0x3c4f0dc6d7df16c4, 0x74c6a15449aedc33},
    {45, 0xeea4b9bf64f3c2fe, 0x9ca01234cd13dce8, 0x53bc8c3f4e1ee277, 0x590b7b12c2ef2a25, 0xe13bdf97f328f864},
    {46, 0x5f73938446f6b778, 0xb5360328b5092b64, 0x80b81e6387c0b573, 0xf9e8a7c7019527e9, 0x622a3453030d1adf},
    {47, 0x24542ecd48c077ff, 0xe9214fa70a85cf8d, 0x4779c64ca0faf893, 0xaabbfba035ed6db8, 0x90ae191b4aa56e0f},
    {48, 0x4fc196a2d1dc7e94, 0xc27dbd0ad3f8d373, 0x57c31d53c26baed9, 0xe465403eb618e815, 0x975dfbc9d508a1ce},
    {49, 0xfdc4cb8ef45db349, 0xb88386c7bf707e5d, 0x4f9a41df2aa01d04, 0x8e693a734ac35b00, 0xb0420b5c32e9bc3e},
    {50, 0x24542ecd48c077ff, 0xe9214fa70a85cf8d, 0x4779c64ca0faf893, 0xaabbfba035ed6db8, 0x90ae191b4aa56e0f},
};

// Formats a row in the Golden table's own layout, so printed rows can be pasted back in. 160
// characters holds five 18-character hex fields and the type.
std::string Row(int type, const std::array<std::uint64_t, 5>& v) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "    {%d, 0x%016" PRIx64 ", 0x%016" PRIx64 ", 0x%016" PRIx64 ", 0x%016" PRIx64 ", 0x%016" PRIx64 "},",
                  type, v[0], v[1], v[2], v[3], v[4]);
    return line;
}

}  // namespace

// Every type is rendered and compared even after a failure, so the printed table is complete.
TEST(FilterRenders, EveryCatalogueTypeRendersAsRecorded) {
    const char* names[] = {"block", "sample", "port", "sweep", "rate"};
    std::string rows;
    for (int type = 0; type < FilterTypeCount; ++type) {
        SCOPED_TRACE(std::string(CatalogueClassName(type)) + " (type " + std::to_string(type) + ")");
        const std::array<std::uint64_t, 5> actual = {BlockDigest(type), SampleDigest(type), PortDigest(type),
                                                     SweepDigest(type), RateDigest(type)};
        const TGolden* golden = nullptr;
        // The last row with a matching Type wins if there are duplicates.
        for (const TGolden& g : Golden)
            if (g.Type == type) golden = &g;
        // A type with no row fails, but its rendered row is still added to the printout.
        if (!golden) {
            ADD_FAILURE() << "no digest recorded";
        } else {
            const std::array<std::uint64_t, 5> expected = {golden->Block, golden->Sample, golden->Port, golden->Sweep,
                                                           golden->Rate};
            for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(actual[i], expected[i]) << names[i] << " path";
        }
        rows += Row(type, actual) + "\n";
    }
    // The full table as it renders now is printed only if some check failed.
    if (HasFailure()) std::printf("Digests as rendered now:\n%s", rows.c_str());
}

namespace {

// Q, the three gains, then frequency, in the same order everywhere.
void SetEQ(TDSP3BandEQ& eq, double q, double high, double mid, double low, double frequency) {
    eq.SetQ(q);
    eq.SetHighGain(high);
    eq.SetMidGain(mid);
    eq.SetLowGain(low);
    eq.SetFrequency(frequency);
}

struct TEQSettings {
    double Q, High, Mid, Low, Frequency;
};

// Includes zero Q, gains of ±15 to ±20 dB, and frequencies of 40000 and 0.5 Hz beyond the usual
// range.
constexpr TEQSettings EQSettings[] = {
    {0.5, 3, -3, 3, 200}, {0, 20, -20, 16, 40000}, {1, -15, 15, 0, 0.5}, {0.3, 0, 0, 0, 5000}, {0.01, 15, 15, 15, 1000},
};

// Built as the mixer's filter stage builds its filters for `rate`.
std::uint64_t FilterStageDigest(std::int32_t rate) {
    // Both multi-filters and the equaliser share one record at rate.
    TDigest d;
    TDSPXState state;
    InitDSPXState(state, rate, DSPBlockLength);
    // Type 21 holds the RBJ high-pass and 27 the RBJ low shelf.
    TDSPMultiFilter cut(21), boost(27);
    for (TDSPMultiFilter* f : {&cut, &boost}) {
        f->LinkDSPXState();
        // The multi-filter and its inner filter are both linked before UpdateDSPXState hands over
        // the shared record.
        f->Filter()->LinkDSPXState();
        f->UpdateDSPXState(&state);
        auto* rbj = static_cast<TCustomRBJFilter*>(f->Filter());
        // FreqScale is 1 at 44100 and 0.91875 at 48000. Recalculate follows so the coefficients
        // take it in.
        rbj->FreqScale = 44100.0 / rate;
        rbj->Recalculate();
        f->Enabled = true;
    }
    boost.Filter()->SetResonance(0.3);
    boost.SetFrequency(1000);
    TDSP3BandEQ eq;
    eq.LinkDSPXState();
    eq.UpdateDSPXState(&state);
    // The equaliser frequency is scaled the same way: 200 Hz at 44100, 183.75 at 48000.
    SetEQ(eq, 0.5, 3, -3, 3, 200.0 * 44100.0 / rate);
    eq.Enabled = true;
    std::vector<double> x = Signal();
    for (int b = 0; b < Blocks; ++b) {
        double* block = x.data() + b * DSPBlockLength;
        // Mid gain moves to 6 before block 5 while processing continues.
        if (b == 5) eq.SetMidGain(6);
        // Each block passes through cut, boost and then the equaliser, in place.
        cut.ProcessArray(block);
        boost.ProcessArray(block);
        eq.ProcessArray(block);
    }
    d.Add(x.data(), Samples);
    return d.Value;
}

}  // namespace

TEST(FilterRenders, ThreeBandEqualiserRendersAsRecorded) {
    TDigest d;
    {
        TDSP3BandEQ fresh;  // no setter yet: silence
        fresh.Enabled = true;
        RenderBlocks(fresh, d);
    }
    for (const TEQSettings& s : EQSettings) {
        // Both equalisers get the same settings. block is enabled and rendered by blocks; sample
        // is never enabled and runs through ProcessSampleValue.
        TDSP3BandEQ block, sample;
        SetEQ(block, s.Q, s.High, s.Mid, s.Low, s.Frequency);
        SetEQ(sample, s.Q, s.High, s.Mid, s.Low, s.Frequency);
        // Stored settings are hashed so clamping of out-of-range values is covered.
        for (double v : {block.Q, block.HighGain, block.MidGain, block.LowGain, block.Frequency}) d.Add(v);
        block.Enabled = true;
        RenderBlocks(block, d);
        for (double v : Signal()) d.Add(sample.ProcessSampleValue(v));
    }
    // Gains changed between blocks, one block switched off.
    TDSP3BandEQ eq;
    // One equaliser runs all eight blocks, so history carries across the gain changes.
    SetEQ(eq, 0.5, 3, -3, 3, 200);
    std::vector<double> x = Signal();
    for (int b = 0; b < Blocks; ++b) {
        // Block 2 is processed while disabled, and its gain changes still happen.
        eq.Enabled = b != 2;
        // Low gain steps -15, -11, … 13 and high gain 12, 9, … -9 over the eight blocks.
        eq.SetLowGain(-15 + 4 * b);
        eq.SetHighGain(12 - 3 * b);
        eq.ProcessArray(x.data() + b * DSPBlockLength);
    }
    d.Add(x.data(), Samples);
    // A single digest covers the fresh, per-setting and changing-gain renders together.
    EXPECT_EQ(d.Value, 0xbb3e2db0b632d69e) << std::hex << "rendered now: 0x" << d.Value;
}

TEST(FilterRenders, MultiFilterAndFilterStageRenderAsRecorded) {
    TDigest d;
    std::vector<double> x = Signal();
    TDSPMultiFilter m(27);
    m.Enabled = true;
    for (int b = 0; b < Blocks; ++b) {
        switch (b) {
        // Frequency is set before the change, so type 20 inherits 1000 Hz.
        case 1: m.SetFrequency(1000); m.SetFilterType(20); break;
        // 2.5 resolves to index 2.
        case 2: m.SetFilterType(2.5); break;
        // 3.5 resolves to index 4, and the new filter then gets resonance 0.7.
        case 3: m.SetFilterType(3.5); m.Filter()->SetResonance(0.7); break;
        // -7 clamps to 0. The multi-filter is disabled, so block 4 passes through.
        case 4: m.SetFilterType(-7); m.Enabled = false; break;
        // 99 clamps to 50, followed by a Reset of the new filter.
        case 5: m.Enabled = true; m.SetFilterType(99); m.Reset(); break;
        // 50 is already the current index, so the filter and its history are kept.
        case 6: m.SetFilterType(50); break;
        // Type 44 is created, and its block goes through ProcessSampleValue one sample at a time.
        case 7: m.SetFilterType(44); break;
        default: break;
        }
        double* block = x.data() + b * DSPBlockLength;
        if (b == 7) {
            for (int i = 0; i < DSPBlockLength; ++i) block[i] = m.ProcessSampleValue(block[i]);
        } else {
            m.ProcessArray(block);
        }
        // FilterType is hashed as given and TypeIndex as resolved, so both the stored value and
        // the rounding are covered.
        d.Add(m.FilterType);
        d.Add(m.TypeIndex());
        AddDerived(d, *m.Filter());
    }
    d.Add(x.data(), Samples);
    EXPECT_EQ(d.Value, 0xc9e0dd6f401c1a93) << std::hex << "multi-filter rendered now: 0x" << d.Value;
    // The filter stage is rendered at both rates, each checked against its own digest.
    const std::uint64_t at44100 = FilterStageDigest(44100), at48000 = FilterStageDigest(48000);
    EXPECT_EQ(at44100, 0x64708def86c275d8) << std::hex << "at 44100 Hz rendered now: 0x" << at44100;
    EXPECT_EQ(at48000, 0xea5da3d6cd66f921) << std::hex << "at 48000 Hz rendered now: 0x" << at48000;
}

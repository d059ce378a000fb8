// Windowed transforms of overlapping frames of a stereo signal: the common ground of
// the spectrum and the spectrogram. Powers are calibrated to sines: a sine of peak
// amplitude A centred on a bin reads A squared there (20 log10 A dBFS), whatever the window.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class TWindowKind { Hann, BlackmanHarris, FlatTop };
// What is analysed of the two channels: Both keeps left and right apart.
enum class TChannelChoice { Left, Right, Mid, Side, Both };

const char* WindowName(TWindowKind kind);
const char* ChannelName(TChannelChoice choice);

// The coefficients a_m of the window w[n] = sum over m of (-1)^m a_m cos(2 pi m n / N).
const std::vector<double>& WindowCoefficients(TWindowKind kind);
// The periodic window of n points.
std::vector<float> MakeWindow(TWindowKind kind, int n);
// The window's response to a sine `offsetBins` away from a bin's centre, relative to
// the centre (1 at 0): the scalloping of an n-point transform, in closed form.
double WindowResponse(TWindowKind kind, int n, double offsetBins);

// The transform of n real floats by an FFTW plan made once, at construction (the planner
// is shared and guarded, so analysers may be made on any thread; never on the audio thread).
class TFloatFourier {
public:
    explicit TFloatFourier(int n);
    ~TFloatFourier();
    TFloatFourier(const TFloatFourier&) = delete;
    TFloatFourier& operator=(const TFloatFourier&) = delete;

    int Size() const { return FSize; }
    float* Input() { return FIn; }
    void Execute();
    // |X[bin]|^2 for bins 0 ... n/2.
    float Power(int bin) const { return FOut[2 * bin] * FOut[2 * bin] + FOut[2 * bin + 1] * FOut[2 * bin + 1]; }

private:
    int FSize;
    float* FIn;
    float* FOut;
    void* FPlan;
};

struct TTransformSettings {
    int Size = 8192;  // a power of two, 1024 ... 32768
    TWindowKind Window = TWindowKind::Hann;
    TChannelChoice Channel = TChannelChoice::Both;
    int Hop = 4096;  // frames between the starts of two transforms
};

constexpr int kMinTransformSize = 1024;
constexpr int kMaxTransformSize = 32768;
bool IsTransformSize(int n);

// Feeds on stereo frames and transforms the last Size frames every Hop frames.
class TFrameTransform {
public:
    // Sizes outside 1024 ... 32768 or not a power of two are taken to the nearest allowed.
    explicit TFrameTransform(const TTransformSettings& settings);

    const TTransformSettings& Settings() const { return FSettings; }
    // 2 for Both (left, right), else 1.
    int Curves() const { return FSettings.Channel == TChannelChoice::Both ? 2 : 1; }
    int Bins() const { return FSettings.Size / 2 + 1; }

    // Calls onFrame(const std::vector<float>* powers) for every transform that falls due,
    // powers[c] holding Bins() sine-calibrated powers of curve c.
    template <class F>
    void AddFrames(const float* left, const float* right, std::size_t n, F&& onFrame) {
        std::size_t i = 0;
        while (i < n) {
            const std::size_t room = static_cast<std::size_t>(FSettings.Size - FPos);
            const int until = std::max({FSettings.Size - FFilled, FSettings.Hop - FSinceHop, 1});
            const std::size_t take = std::min({n - i, room, static_cast<std::size_t>(until)});
            for (std::size_t k = 0; k < take; ++k) {
                FLeft[FPos + k] = left[i + k];
                FRight[FPos + k] = right[i + k];
            }
            FPos = (FPos + static_cast<int>(take)) % FSettings.Size;
            FFilled = std::min(FFilled + static_cast<int>(take), FSettings.Size);
            FSinceHop += static_cast<int>(take);
            i += take;
            if (FFilled == FSettings.Size && FSinceHop >= FSettings.Hop) {
                Transform();
                FSinceHop = 0;
                onFrame(static_cast<const std::vector<float>*>(FPower));
            }
        }
    }
    // Forgets the frames taken so far.
    void Reset();

private:
    void Transform();

    TTransformSettings FSettings;
    std::vector<float> FWindow;
    float FScale;  // (2 / sum of the window)^2
    TFloatFourier FFourier;
    std::vector<float> FLeft, FRight;  // the last Size frames, a ring from FPos
    int FPos = 0, FFilled = 0, FSinceHop = 0;
    std::vector<float> FPower[2];
};

/*
 * Builds the windows and the FFTW plan, and runs the framed transform. The constructor clamps the
 * settings, builds the window and scale, and allocates the ring and power buffers. AddFrames fills
 * the ring and calls Transform, which unrolls the ring, applies the window, runs the plan and
 * scales the powers.
 */
#include "analysis/FrameTransform.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>

namespace {

// FFTW's planner is not thread-safe; plans are made rarely, so one lock serves all.
std::mutex& PlannerLock() {
    static std::mutex lock;
    return lock;
}

// Rounds to the nearest power of two within range, with ties going up: 3000 becomes 2048, and 3072
// becomes 4096.
int AllowedSize(int n) {
    if (n <= kMinTransformSize) return kMinTransformSize;
    if (n >= kMaxTransformSize) return kMaxTransformSize;
    int p = kMinTransformSize;
    while (p * 2 <= n) p *= 2;
    return (n - p < 2 * p - n) ? p : 2 * p;
}

TTransformSettings Allowed(TTransformSettings s) {
    s.Size = AllowedSize(s.Size);
    // A hop below 1 would keep AddFrames from ever advancing through the frames.
    s.Hop = std::max(1, s.Hop);
    return s;
}

}  // namespace

const char* WindowName(TWindowKind kind) {
    switch (kind) {
        case TWindowKind::Hann: return "Hann";
        case TWindowKind::BlackmanHarris: return "Blackman-Harris";
        case TWindowKind::FlatTop: return "Flat-top";
    }
    // A value outside the enumerators gets an empty name.
    return "";
}

const char* ChannelName(TChannelChoice choice) {
    switch (choice) {
        case TChannelChoice::Left: return "Left";
        case TChannelChoice::Right: return "Right";
        case TChannelChoice::Mid: return "Mid";
        case TChannelChoice::Side: return "Side";
        case TChannelChoice::Both: return "Both";
    }
    return "";
}

const std::vector<double>& WindowCoefficients(TWindowKind kind) {
    static const std::vector<double> hann{0.5, 0.5};
    // Four-term Blackman-Harris: side lobes at -92 dB.
    static const std::vector<double> blackmanHarris{0.35875, 0.48829, 0.14128, 0.01168};
    // Five-term flat-top: the main lobe flat within 0.01 dB over a bin.
    static const std::vector<double> flatTop{0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};
    switch (kind) {
        case TWindowKind::BlackmanHarris: return blackmanHarris;
        case TWindowKind::FlatTop: return flatTop;
        case TWindowKind::Hann: break;
    }
    // Hann is also the fallback for any other value.
    return hann;
}

std::vector<float> MakeWindow(TWindowKind kind, int n) {
    const std::vector<double>& a = WindowCoefficients(kind);
    std::vector<float> w(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        double v = 0.0;
        for (std::size_t m = 0; m < a.size(); ++m)
            v += (m % 2 ? -a[m] : a[m]) * std::cos(2.0 * std::numbers::pi * static_cast<double>(m) * j / n);
        w[static_cast<std::size_t>(j)] = static_cast<float>(v);
    }
    return w;
}

double WindowResponse(TWindowKind kind, int n, double x) {
    // The window is a sum of cosines, so its transform is a sum of shifted Dirichlet
    // kernels: W(x) = e^(-i pi x (N-1)/N) sin(pi x) sum_m c_m/2 [e^(-i pi m/N) / sin(pi (x-m)/N)
    // + e^(i pi m/N) / sin(pi (x+m)/N)], with c_m = (-1)^m a_m; W(0) = N a_0.
    const double pi = std::numbers::pi;
    const double N = n;
    // At whole-bin offsets, sin(pi x) and one kernel's denominator are both zero, so x is nudged
    // to take the limit numerically.
    if (std::abs(x - std::round(x)) < 1e-7) x += 1e-7;  // the kernel's limit, from one side
    const std::vector<double>& a = WindowCoefficients(kind);
    std::complex<double> sum = 0.0;
    for (std::size_t m = 0; m < a.size(); ++m) {
        const double c = (m % 2 ? -a[m] : a[m]) / 2.0;
        const double md = static_cast<double>(m);
        sum += c * std::polar(1.0, -pi * md / N) / std::sin(pi * (x - md) / N);
        sum += c * std::polar(1.0, pi * md / N) / std::sin(pi * (x + md) / N);
    }
    // Dividing by N a_0, the response at offset 0, makes the centre read 1.
    return std::abs(std::sin(pi * x) * sum) / (N * a[0]);
}

TFloatFourier::TFloatFourier(int n) : FSize(n) {
    // Allocation and planning happen under the shared lock, because several analysers may be built
    // at once on different threads.
    std::lock_guard<std::mutex> lock(PlannerLock());
    FIn = fftwf_alloc_real(static_cast<std::size_t>(n));
    FOut = reinterpret_cast<float*>(fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1)));
    std::fill(FIn, FIn + n, 0.0f);
    FPlan = fftwf_plan_dft_r2c_1d(n, FIn, reinterpret_cast<fftwf_complex*>(FOut), FFTW_ESTIMATE);
}

TFloatFourier::~TFloatFourier() {
    // Destroying a plan also goes through the planner, so it takes the same lock.
    std::lock_guard<std::mutex> lock(PlannerLock());
    fftwf_destroy_plan(static_cast<fftwf_plan>(FPlan));
    fftwf_free(FIn);
    fftwf_free(FOut);
}

void TFloatFourier::Execute() { fftwf_execute(static_cast<fftwf_plan>(FPlan)); }

bool IsTransformSize(int n) { return n >= kMinTransformSize && n <= kMaxTransformSize && (n & (n - 1)) == 0; }

TFrameTransform::TFrameTransform(const TTransformSettings& settings)
    : FSettings(Allowed(settings)),
      FWindow(MakeWindow(FSettings.Window, FSettings.Size)),
      FFourier(FSettings.Size),
      FLeft(static_cast<std::size_t>(FSettings.Size)),
      FRight(static_cast<std::size_t>(FSettings.Size)) {
    double sum = 0.0;
    for (float w : FWindow) sum += w;
    // A sine of amplitude A centred on a bin gives |X| = A * sum / 2, so the power times 4 / sum^2
    // reads A^2.
    FScale = static_cast<float>(4.0 / (sum * sum));
    for (int c = 0; c < Curves(); ++c) FPower[c].assign(static_cast<std::size_t>(Bins()), 0.0f);
}

void TFrameTransform::Reset() {
    // With FFilled at 0, no transform runs until a full Size frames have arrived again.
    FPos = FFilled = FSinceHop = 0;
    std::fill(FLeft.begin(), FLeft.end(), 0.0f);
    std::fill(FRight.begin(), FRight.end(), 0.0f);
}

void TFrameTransform::Transform() {
    const int n = FSettings.Size;
    const int bins = Bins();
    for (int c = 0; c < Curves(); ++c) {
        TChannelChoice what = FSettings.Channel;
        // With Both, curve 0 is the left channel and curve 1 the right.
        if (what == TChannelChoice::Both) what = c == 0 ? TChannelChoice::Left : TChannelChoice::Right;
        float* in = FFourier.Input();
        // The ring holds the oldest frame at FPos.
        for (int j = 0, k = FPos; j < n; ++j, k = (k + 1 == n) ? 0 : k + 1) {
            const float l = FLeft[static_cast<std::size_t>(k)], r = FRight[static_cast<std::size_t>(k)];
            float v = l;
            switch (what) {
                case TChannelChoice::Right: v = r; break;
                case TChannelChoice::Mid: v = 0.5f * (l + r); break;
                case TChannelChoice::Side: v = 0.5f * (l - r); break;
                default: break;
            }
            in[j] = v * FWindow[static_cast<std::size_t>(j)];
        }
        FFourier.Execute();
        float* p = FPower[c].data();
        for (int b = 0; b < bins; ++b) p[b] = FFourier.Power(b) * FScale;
        // Zero and Nyquist have no mirror image: their value counts once, not twice.
        p[0] *= 0.25f;
        p[bins - 1] *= 0.25f;
    }
}

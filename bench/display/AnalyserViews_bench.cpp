// The GUI thread's part of one analyser frame in each mode: taking the worker's results and
// painting the picture (900 x 420 logical pixels, at a device pixel ratio of 1 and 2), against
// the 16 ms of a frame at 60 Hz. The worker's analysis of the frame's blocks is not counted
// here (bench_Analysers measures it). Runs on any Qt platform (offscreen will do).
#include "display/AnalyserView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

QApplication& App() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("bench_AnalyserViews"), nullptr};
    // Never destroyed: Qt's own statics may go first at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_AnalyserFrame(benchmark::State& state) {
    App();
    const auto mode = static_cast<TAnalyserMode>(state.range(0));
    const qreal dpr = static_cast<qreal>(state.range(1));
    TAnalysisTap tap;
    TAnalyserView view;
    view.resize(900, 460);
    TAnalyserSettings s = view.Settings();
    s.Mode = mode;
    s.Spectrum.Size = s.Spectrogram.Size = 32768;
    s.Spectrum.Overlap = 0.875;
    view.SetSettings(s);
    view.SetSource(&tap);
    view.show();
    QCoreApplication::processEvents();
    view.Worker().WaitIdle();
    // Music-like: two tones and noise; a frame's worth of blocks (60 Hz: 1.4 blocks) each time.
    std::vector<float> l(512), r(512);
    std::uint32_t seed = 1;
    long n = 0;
    auto push = [&] {
        for (int k = 0; k < 512; ++k, ++n) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = 0.05f * (static_cast<float>(seed) / 4294967296.0f - 0.5f);
            l[k] = 0.3f * std::sin(0.0628f * n) + noise;
            r[k] = 0.2f * std::sin(0.0911f * n) - noise;
        }
        tap.Push(l.data(), r.data(), 512, 44100);
    };
    for (int i = 0; i < 200; ++i) push();  // fill the longest transform first
    view.Worker().WaitIdle();
    view.Refresh();
    TAnalyserPlot* plot = view.CurrentPlot();
    QImage image(plot->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    int frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        push();
        if (++frame % 3 != 0) push();
        view.Worker().WaitIdle();
        state.ResumeTiming();
        view.Refresh();
        plot->render(&image);
    }
    state.SetLabel(AnalyserModeName(mode));
}
BENCHMARK(BM_AnalyserFrame)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Min);

}  // namespace

// Cost of one refresh of each view and of the level meter, against the 16 ms idle
// refresh period. Run under Xvfb: xvfb-run -a -s "-screen 0 1024x768x24" bench_Views
#include "display/GUIaudioMultimodeDisplay.h"
#include "display/VisualEffects.h"
#include "display/VisualEffectsOpenGL.h"
#include "gui/AudioLevelMeterWithDSP.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <GL/gl.h>

#include <cmath>
#include <vector>

namespace {

// Builds one QApplication on first call and shares it with every benchmark in the process; argc
// and argv are static because QApplication keeps referring to them while it lives.
QApplication& App() {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("bench_Views"), nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Runs the event loop for 100 ms, in slices of at most 5 ms, so that showing the page and its
// first paints are dealt with before any timing starts.
void Settle() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The view's paint step run at once, finished on the GPU (llvmpipe renders when flushed).
class TBenchView : public TVUmeter {
public:
    using TVUmeter::TVUmeter;
    void RenderNow() {
        // The paint step issues GL calls, so the widget's context is made current first and
        // released after.
        makeCurrent();
        PaintPanel();
        // glFinish waits until the queued drawing is done, so each iteration counts the rendering
        // itself and not only the queuing.
        glFinish();
        doneCurrent();
    }
};

// One 512-sample block of three summed sines, peak at most 0.65; the phase moves two of them, so
// calls with 0.0 and 0.7 give different left and right blocks.
std::vector<double> Music(double phase) {
    std::vector<double> b(512);
    for (int i = 0; i < 512; ++i)
        b[i] = 0.4 * std::sin(0.05 * i + phase) + 0.2 * std::sin(0.31 * i) + 0.05 * std::sin(1.7 * i + phase);
    return b;
}

void BM_MultimodeView(benchmark::State& state) {
    App();
    QWidget page;
    page.resize(560, 280);
    // The page is the view's Qt parent and deletes it when it goes out of scope at the end of the
    // function.
    auto* view = new TBenchView(&page, 512);
    view->setGeometry(7, 66, 514, 180);
    // range(0) is the display type, 0, 1 or 2 as registered below.
    view->AudioDisplayType = static_cast<std::uint8_t>(state.range(0));
    page.show();
    Settle();
    const auto l = Music(0.0), r = Music(0.7);
    for (auto _ : state) {
        // Hands over a block and renders at once, so one iteration is one whole refresh without
        // waiting for a timer.
        view->ShowAudio(l.data(), r.data(), 512);
        view->RenderNow();
    }
}
BENCHMARK(BM_MultimodeView)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"type"})->Unit(benchmark::kMicrosecond);

void BM_EffectPanel(benchmark::State& state) {
    App();
    TEffectPanel panel(nullptr);
    panel.resize(514, 180);
    for (auto _ : state) panel.PaintFrame();  // a whole 1302-frame cycle is averaged over many iterations
}
// 2604 iterations are exactly two 1302-frame cycles, so every frame of the cycle is painted
// equally often.
BENCHMARK(BM_EffectPanel)->Unit(benchmark::kMicrosecond)->Iterations(2604);

void BM_OpenGLEffectPanel(benchmark::State& state) {
    App();
    QWidget page;
    page.resize(560, 280);
    auto* panel = new TNewOpenGLeffectPanel(&page);
    panel->setGeometry(8, 67, 512, 180);
    page.show();
    Settle();
    for (auto _ : state) {
        // Repaints, then finishes in the panel's own GL context so the GPU work lands inside the
        // iteration.
        panel->RepaintNow();
        panel->GLPanel()->makeCurrent();
        glFinish();
    }
}
BENCHMARK(BM_OpenGLEffectPanel)->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_LevelMeter(benchmark::State& state) {
    App();
    QWidget parent;
    TAudioLevelMeterEx meter(&parent, 0);
    meter.SetScale_Resolution(1);
    meter.resize(63, 405);
    const auto l = Music(0.0), r = Music(0.7);
    // Measures and draws the same two blocks on every iteration.
    for (auto _ : state) meter.MeasureAndDraw(l.data(), r.data());
}
BENCHMARK(BM_LevelMeter)->Unit(benchmark::kMicrosecond);

}  // namespace

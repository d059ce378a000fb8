// Writes a picture of each analyser mode, fed with generated signals, at device pixel ratios
// of 1 and 2 (the docs' screenshots):  analyser_screenshots OUTPUT_FOLDER
#include "display/AnalyserView.h"

#include "../analysis/AnalysisSignals.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

namespace {

constexpr double kRate = 48000.0;

// A chord of three tones with their harmonics over pink noise; the right channel a little
// later and with noise of its own, so that the stereo picture has width.
void Music(std::size_t n, double seconds0, std::vector<float>& l, std::vector<float>& r) {
    l.assign(n, 0.0f);
    r.assign(n, 0.0f);
    // The noise seeds depend on seconds0, so each loudness passage gets different noise, and the
    // offsets 11 and 29 keep the two channels apart.
    const auto pinkL = PeriodicPink(n, 1u << 17, kRate, 0.02, 11 + static_cast<unsigned>(seconds0));
    const auto pinkR = PeriodicPink(n, 1u << 17, kRate, 0.02, 29 + static_cast<unsigned>(seconds0));
    for (double f : {220.0, 277.18, 329.63})
        for (int h = 1; h <= 8; ++h) {
            const auto tone = Sine(f * h, -14.0 - 5.0 * h, n, kRate, 0.3 * h);
            const auto late = Sine(f * h, -15.0 - 5.0 * h, n, kRate, 0.3 * h + 0.002 * f * h);
            for (std::size_t i = 0; i < n; ++i) l[i] += tone[i], r[i] += late[i];
        }
    // Each channel also takes half of the other's noise, so the channels are partly alike rather
    // than independent.
    for (std::size_t i = 0; i < n; ++i) l[i] += pinkL[i] + 0.5f * pinkR[i], r[i] += pinkR[i] + 0.5f * pinkL[i];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: analyser_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    // Defaults to the offscreen platform so that no display server is needed; a platform the
    // caller has already chosen is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir out(argv[1]);
    TAnalysisTap tap;
    TAnalyserView view;
    view.resize(900, 460);
    view.SetSource(&tap);
    view.show();
    // The show is processed and the worker is waited for before the first block is pushed, so that
    // the view is taking blocks from the tap.
    QCoreApplication::processEvents();
    view.Worker().WaitIdle();
    auto feed = [&](const std::vector<float>& l, const std::vector<float>& r) {
        // The signal goes in as 512-frame blocks and the last one may be shorter; ten seconds at
        // 48 kHz is 480000 frames, 937 full blocks and one of 256.
        for (std::size_t i = 0; i < l.size(); i += 512) {
            tap.Push(l.data() + i, r.data() + i, std::min<std::size_t>(512, l.size() - i), static_cast<std::uint32_t>(kRate));
            // After every 64th block (32768 frames) the worker is waited for, so that the tap is
            // not filled faster than it is analysed.
            if ((i / 512) % 64 == 63) view.Worker().WaitIdle();
        }
        view.Worker().WaitIdle();
        view.Refresh();
        QCoreApplication::processEvents();
    };
    std::vector<float> l, r;
    // m indexes both this array and TAnalyserMode, so the names must follow the modes' order.
    const char* names[] = {"spectrum", "spectrogram", "third-octave", "goniometer", "loudness"};
    for (int m = 0; m < kAnalyserModes; ++m) {
        const auto mode = static_cast<TAnalyserMode>(m);
        TAnalyserSettings s = view.Settings();
        s.Mode = mode;
        s.Spectrum.Averaging = TAveraging::Exponential;
        s.Spectrum.TimeConstant = 1.0;
        view.SetSettings(s);
        QCoreApplication::processEvents();
        if (mode == TAnalyserMode::Spectrogram) {
            // A logarithmic sweep over the chord, ten seconds.
            Music(static_cast<std::size_t>(10 * kRate), 0, l, r);
            const auto sweep = LogSweep(40.0, 20000.0, l.size(), kRate, -18.0);
            for (std::size_t i = 0; i < l.size(); ++i) l[i] += sweep[i], r[i] += sweep[i];
            feed(l, r);
        } else if (mode == TAnalyserMode::Loudness) {
            // Three minutes whose level steps between passages.
            for (int part = 0; part < 9; ++part) {
                Music(static_cast<std::size_t>(20 * kRate), part, l, r);
                // part % 3 cycles 0, -6 and +3 dB, giving gains of 1, about 0.501 and about 1.413,
                // over nine 20-second passages (180 s).
                const float g = static_cast<float>(std::pow(10.0, (part % 3 == 1 ? -6.0 : part % 3 == 2 ? 3.0 : 0.0) / 20.0));
                feed(Scaled(l, g), Scaled(r, g));
            }
        } else {
            Music(static_cast<std::size_t>(3 * kRate), 0, l, r);
            feed(l, r);
        }
        TAnalyserPlot* plot = view.CurrentPlot();
        if (mode == TAnalyserMode::Spectrum) {
            const QRectF p = plot->PlotRect();
            // Places the cursor 52 % across and 40 % down the plot area, so the spectrum picture
            // includes the cursor readout.
            plot->SetCursorAt(QPointF(p.left() + 0.52 * p.width(), p.top() + 0.4 * p.height()));
        }
        for (qreal dpr : {1.0, 2.0}) {
            // The pixmap is sized in device pixels (1800 x 920 at ratio 2) and given the ratio, so
            // render draws the 900 x 460 view at that sharpness.
            QPixmap picture(view.size() * dpr);
            picture.setDevicePixelRatio(dpr);
            view.render(&picture);
            const QString path = out.filePath(QString("analyser-%1%2.png").arg(names[m], dpr > 1 ? "@2x" : ""));
            if (!picture.save(path)) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(path));
                return 1;
            }
        }
        // The cursor is cleared after both pictures of this mode are saved.
        plot->SetCursorAt(std::nullopt);
    }
    return 0;
}

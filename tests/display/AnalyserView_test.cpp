#include "display/AnalyserView.h"
#include "display/SpectrogramImage.h"

#include "../analysis/AnalysisSignals.h"
#include "DisplayTestApp.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>

#include <algorithm>
#include <set>

namespace {

constexpr double kRate = 44100.0;

// The analyser needs no X server: the offscreen platform, unless another is chosen.
struct TOffscreenGuard {
    TOffscreenGuard() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};

// The view shown at 820 x 420; signals go in through a tap as the audio thread hands them over.
struct TAnalyserFixture {
    TOffscreenGuard offscreen;
    TDisplayAppGuard app;
    TAnalysisTap tap;
    TAnalyserView view;
    TAnalyserFixture() {
        view.resize(820, 420);
        view.SetSource(&tap);
        view.show();
        ProcessEventsFor(30);
        view.Worker().WaitIdle();  // the tap is open
    }
    // Hands the signal over block by block, letting the worker keep up, then refreshes.
    void Feed(const std::vector<float>& l, const std::vector<float>& r, double rate = kRate) {
        for (std::size_t i = 0; i < l.size(); i += 512) {
            tap.Push(l.data() + i, r.data() + i, std::min<std::size_t>(512, l.size() - i), static_cast<std::uint32_t>(rate));
            if ((i / 512) % 64 == 63) view.Worker().WaitIdle();
        }
        view.Worker().WaitIdle();
        view.Refresh();
        ProcessEventsFor(10);
    }
    void Feed(const std::vector<float>& mono) { Feed(mono, mono); }
    QImage Grab(TAnalyserMode mode) { return view.Plot(mode)->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

bool Near(QRgb a, QColor b, int tolerance = 40) {
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// Pixels of `colour` within a rect given in logical coordinates of a grab at the image's ratio.
int PixelsLike(const QImage& image, const QRectF& logical, QColor colour, int tolerance = 60) {
    const double dpr = image.devicePixelRatio();
    const QRect r = QRectF(logical.topLeft() * dpr, logical.bottomRight() * dpr).toAlignedRect() & image.rect();
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += Near(image.pixel(x, y), colour, tolerance);
    return n;
}

// Every label lies inside the picture, clear of the others, and shows text there.
void ExpectLabelsReadable(const TAnalyserPlot& plot, const QImage& image, const std::vector<QString>& expected) {
    std::set<QString> texts;
    const QRectF bounds(0, 0, plot.width(), plot.height());
    const TAxisLabels& labels = plot.Labels();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const TAxisLabel& a = labels[i];
        texts.insert(a.Text);
        EXPECT_TRUE(bounds.contains(a.Rect)) << a.Text.toStdString() << " leaves the picture";
        for (std::size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(a.Rect.intersects(labels[j].Rect)) << a.Text.toStdString() << " covers " << labels[j].Text.toStdString();
        // Text: pixels clearly brighter than what lies around within the label.
        const double dpr = image.devicePixelRatio();
        const QRect r = QRectF(a.Rect.topLeft() * dpr, a.Rect.bottomRight() * dpr).toAlignedRect() & image.rect();
        int bright = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) bright += qGray(image.pixel(x, y)) > 110;
        EXPECT_GT(bright, 2) << a.Text.toStdString() << " shows no text";
    }
    for (const QString& t : expected) EXPECT_TRUE(texts.count(t)) << t.toStdString() << " missing";
}

}  // namespace

// The spectrum of a 1 kHz sine at -20 dBFS: the peak marker reads its frequency and level,
// the scales are labelled and readable, the cursor reads frequency, level and note.
TEST(AnalyserView, SpectrumMarksThePeakOfASineWithItsFrequencyAndLevel) {
    TAnalyserFixture f;
    const auto tone = Sine(1000.0, -20.0, 44100);
    f.Feed(tone);
    auto* plot = static_cast<TSpectrumPlot*>(f.view.Plot(TAnalyserMode::Spectrum));
    const QImage image = f.Grab(TAnalyserMode::Spectrum);
    EXPECT_EQ(plot->PeakText(), "1000.0 Hz  -20.0 dBFS");
    const auto peak = std::find_if(plot->Labels().begin(), plot->Labels().end(), [&](const TAxisLabel& l) { return l.Text == plot->PeakText(); });
    ASSERT_NE(peak, plot->Labels().end());
    EXPECT_GT(PixelsLike(image, peak->Rect, AnalyserColours::Peak), 10);
    // The curve itself: yellow (left) or blue (right) pixels near the peak's place.
    EXPECT_GT(PixelsLike(image, QRectF(peak->Rect.center().x() - 30, plot->PlotRect().top(), 60, plot->PlotRect().height()), AnalyserColours::Left) +
                  PixelsLike(image, QRectF(peak->Rect.center().x() - 30, plot->PlotRect().top(), 60, plot->PlotRect().height()), AnalyserColours::Right),
              10);
    ExpectLabelsReadable(*plot, image, {"20", "50", "100", "1k", "10k", "20k", "0", "-20", "-100", "dBFS", "Hz"});

    const QRectF r = plot->PlotRect();
    const TFrequencyScale scale{true, 20.0, kRate / 2};
    plot->SetCursorAt(QPointF(r.left() + scale.Position(1000.0) * r.width(), r.center().y()));
    EXPECT_TRUE(plot->CursorText().startsWith("1000.0 Hz")) << plot->CursorText().toStdString();
    EXPECT_TRUE(plot->CursorText().contains("dBFS"));
    EXPECT_TRUE(plot->CursorText().endsWith("B5 +21 cents")) << plot->CursorText().toStdString();
    plot->SetCursorAt(std::nullopt);
    EXPECT_TRUE(plot->CursorText().isEmpty());
}

// Between two transforms (4096 frames apart at 8192 points and 50 % overlap) the spectrum
// does not change, and nothing is redrawn; nor is the loudness history between its points.
TEST(AnalyserView, APictureIsRedrawnOnlyWhenItChanges) {
    TAnalyserFixture f;
    auto* spectrum = f.view.Plot(TAnalyserMode::Spectrum);
    f.Feed(Sine(1000.0, -20.0, 8192));
    const std::uint64_t drawn = spectrum->FramesPainted();
    ASSERT_GT(drawn, 0u);
    f.Feed(Sine(1000.0, -20.0, 2048));
    EXPECT_EQ(spectrum->FramesPainted(), drawn);
    f.Feed(Sine(1000.0, -20.0, 2048));
    EXPECT_GT(spectrum->FramesPainted(), drawn);

    f.view.SetMode(TAnalyserMode::Loudness);
    auto* loudness = f.view.Plot(TAnalyserMode::Loudness);
    f.Feed(Sine(1000.0, -20.0, 4410));  // the history begins with its picture: a point at 4410, the next at 8820
    const std::uint64_t points = loudness->FramesPainted();
    f.Feed(Sine(1000.0, -20.0, 512));
    EXPECT_EQ(loudness->FramesPainted(), points);
    f.Feed(Sine(1000.0, -20.0, 4410));
    EXPECT_GT(loudness->FramesPainted(), points);
}

// A new spectrum redraws only the part of the plot that the last curve and the new one
// cover (here noise a few tens of dB high, the second below the first), and what it leaves
// as it was is what a whole new picture shows there: the partial picture equals the whole
// one, marker and label too.
TEST(AnalyserView, ANewSpectrumRedrawsOnlyWhatTheCurvesCoverAndLeavesNothingBehind) {
    TAnalyserFixture f;
    auto* plot = static_cast<TSpectrumPlot*>(f.view.Plot(TAnalyserMode::Spectrum));
    f.Feed(Sum(Scaled(WhiteNoise(16384, 1), 0.3f), Sine(3000.0, -20.0, 16384)));
    ASSERT_FALSE(plot->PeakText().isEmpty());
    QImage shown = f.Grab(TAnalyserMode::Spectrum);
    struct TPaints : QObject {
        QRegion Painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) Painted += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } paints;
    plot->installEventFilter(&paints);
    const QString before = plot->PeakText();
    f.Feed(Scaled(WhiteNoise(8192, 2), 0.02f));  // lower down: the last curve's place must be cleared
    plot->removeEventFilter(&paints);
    ASSERT_NE(plot->PeakText(), before);
    ASSERT_FALSE(paints.Painted.isEmpty());
    const QRect painted = paints.Painted.boundingRect();
    EXPECT_TRUE(plot->PlotRect().adjusted(-2, -2, 2, 2).contains(QRectF(painted))) << "the scales were drawn again";
    EXPECT_LT(painted.height(), 0.8 * plot->PlotRect().height());

    {
        QPainter onto(&shown);
        // The region's bounding rectangle lands at the offset given.
        plot->render(&onto, painted.topLeft(), paints.Painted, QWidget::DrawWindowBackground);
    }
    const QImage whole = f.Grab(TAnalyserMode::Spectrum);
    ASSERT_EQ(shown.size(), whole.size());
    int differ = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = whole.pixel(x, y);
            differ += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 6;
        }
    EXPECT_EQ(differ, 0);
}

// Once what came in is shown, a refresh without new blocks finds nothing new, in every
// mode (the window's refresh stops on that, and the program rests).
TEST(AnalyserView, WithoutNewBlocksARefreshFindsNothingNew) {
    TAnalyserFixture f;
    for (int m = 0; m < kAnalyserModes; ++m) {
        const auto mode = static_cast<TAnalyserMode>(m);
        f.view.SetMode(mode);
        f.Feed(Sine(1000.0, -20.0, 8192));
        f.view.Worker().WaitIdle();
        f.view.Refresh();
        for (int i = 0; i < 3; ++i) {
            f.view.Worker().WaitIdle();
            EXPECT_FALSE(f.view.Refresh()) << AnalyserModeName(mode) << ", refresh " << i;
        }
    }
}

TEST(AnalyserView, FreezeHoldsThePictureWhileTheAnalysisGoesOn) {
    TAnalyserFixture f;
    f.Feed(Sine(1000.0, -20.0, 22050));
    auto* plot = static_cast<TSpectrumPlot*>(f.view.Plot(TAnalyserMode::Spectrum));
    f.Grab(TAnalyserMode::Spectrum);
    ASSERT_EQ(plot->PeakText(), "1000.0 Hz  -20.0 dBFS");
    f.view.SetFrozen(true);
    const std::uint64_t before = f.view.Worker().AnalysedBlocks();
    f.Feed(Sine(3000.0, -10.0, 22050));
    EXPECT_GT(f.view.Worker().AnalysedBlocks(), before);
    ProcessEventsFor(10);
    f.Grab(TAnalyserMode::Spectrum);
    EXPECT_EQ(plot->PeakText(), "1000.0 Hz  -20.0 dBFS");
    f.view.SetFrozen(false);
    f.Feed(Sine(3000.0, -10.0, 22050));
    f.Grab(TAnalyserMode::Spectrum);
    EXPECT_EQ(plot->PeakText(), "3000.0 Hz  -10.0 dBFS");
}

TEST(AnalyserView, ExportsThePictureAndTheDataAndKeepsWhatItCannotReplace) {
    TAnalyserFixture f;
    f.Feed(Sine(1000.0, -20.0, 22050));
    QTemporaryDir dir;
    const QString png = dir.filePath("spectrum.png"), csv = dir.filePath("spectrum.csv");
    QString error;
    ASSERT_TRUE(f.view.ExportPng(png, &error)) << error.toStdString();
    const QImage saved(png);
    const double dpr = f.view.Plot(TAnalyserMode::Spectrum)->devicePixelRatioF();
    EXPECT_EQ(saved.size(), (f.view.Plot(TAnalyserMode::Spectrum)->size() * dpr));
    {
        QFile old(csv);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older export\n");
    }
    ASSERT_TRUE(f.view.ExportCsv(csv, &error)) << error.toStdString();
    QFile data(csv);
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = data.readAll().split('\n');
    EXPECT_EQ(lines[0], "frequency_hz,left_dbfs,right_dbfs");
    EXPECT_EQ(lines.size(), 1 + 4097 + 1);  // header, the bins of 8192 points, the final newline

    // A folder that does not exist: a clear reason, and nothing written.
    const QString nowhere = dir.filePath("missing/spectrum.csv");
    EXPECT_FALSE(f.view.ExportCsv(nowhere, &error));
    EXPECT_TRUE(error.contains(nowhere)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(nowhere));
    f.view.SetMode(TAnalyserMode::Spectrogram);
    EXPECT_FALSE(f.view.ExportCsv(csv, &error));
    EXPECT_EQ(error, "The spectrogram has no data to export as CSV");
}

TEST(AnalyserView, ModeControlSwitchesThePictureAndOnlyAShownViewTakesBlocks) {
    TAnalyserFixture f;
    EXPECT_TRUE(f.tap.Enabled);
    auto* modes = f.view.findChild<QComboBox*>();
    ASSERT_NE(modes, nullptr);
    ASSERT_EQ(modes->count(), kAnalyserModes);
    EXPECT_EQ(modes->itemText(2), "1/3 Octave");
    modes->setCurrentIndex(3);
    EXPECT_EQ(f.view.Mode(), TAnalyserMode::Goniometer);
    EXPECT_TRUE(f.view.Plot(TAnalyserMode::Goniometer)->isVisible());
    EXPECT_FALSE(f.view.Plot(TAnalyserMode::Spectrum)->isVisible());
    f.view.hide();
    EXPECT_FALSE(f.tap.Enabled);
    EXPECT_FALSE(f.view.Refresh());
    f.view.show();
    EXPECT_TRUE(f.tap.Enabled);
    TAnalysisTap other;
    f.view.SetSource(&other);
    EXPECT_FALSE(f.tap.Enabled);
    f.view.Worker().WaitIdle();
    EXPECT_TRUE(other.Enabled);
    f.view.SetSource(nullptr);
    EXPECT_FALSE(other.Enabled);
    EXPECT_FALSE(f.view.Refresh());
}

TEST(AnalyserView, ThirdOctaveBarsStandAtTheBandsLevels) {
    TAnalyserFixture f;
    f.view.SetMode(TAnalyserMode::ThirdOctave);
    TAnalyserSettings s = f.view.Settings();
    s.Octave.TimeConstant = 0.125;
    f.view.SetSettings(s);
    f.Feed(Sine(1000.0, -30.0, 44100));
    TAnalyserPlot* plot = f.view.Plot(TAnalyserMode::ThirdOctave);
    const QImage image = f.Grab(TAnalyserMode::ThirdOctave);
    ExpectLabelsReadable(*plot, image, {"20", "40", "80", "160", "315", "630", "1.25k", "2.5k", "5k", "10k", "20k", "dBFS", "Hz", "-30"});
    const QRectF r = plot->PlotRect();
    const double slot = r.width() / kThirdOctaveBands;
    const double range = s.SpectrumRangeDb;
    auto yOf = [&](double db) { return r.bottom() - (db + range) / range * r.height(); };
    const double x = r.left() + 17.5 * slot;  // the 1 kHz band's middle
    EXPECT_GT(PixelsLike(image, QRectF(x - 1, yOf(-33), 2, 2), AnalyserColours::Left), 0);
    EXPECT_EQ(PixelsLike(image, QRectF(x - 1, yOf(-25), 2, 2), AnalyserColours::Left), 0);
    // The 500 Hz band has only the skirt of the tone: no bar near -30.
    EXPECT_EQ(PixelsLike(image, QRectF(r.left() + 14.5 * slot - 1, yOf(-45), 2, 2), AnalyserColours::Left), 0);
    plot->SetCursorAt(QPointF(x, r.center().y()));
    EXPECT_TRUE(plot->CursorText().startsWith("1k Hz band   -30.0 dBFS")) << plot->CursorText().toStdString();
}

// A steady tone keeps every bar and peak mark on its pixel row: the bands are not redrawn
// until one moves (or while the readout shows their figures). The tone's level lies away from
// a row's edge at scale 1 and 2, where its last thousandth of a dB would move a bar.
TEST(AnalyserView, ThirdOctaveBarsAreRedrawnOnlyWhenOneMovesByAPixel) {
    TAnalyserFixture f;
    f.view.SetMode(TAnalyserMode::ThirdOctave);
    TAnalyserSettings s = f.view.Settings();
    s.Octave.TimeConstant = 0.125;
    s.Octave.PeakDecay = 100.0;  // the peaks of the onset's click are gone within two seconds
    f.view.SetSettings(s);
    const std::vector<float> tone = Sine(1000.0, -31.0, 11 * 11264);
    auto part = [&](int from, int to) {
        return std::vector<float>(tone.begin() + from * 11264, tone.begin() + to * 11264);
    };
    f.Feed(part(0, 8));  // two seconds: the levels and the peaks have settled
    ProcessEventsFor(50);  // the first picture painted
    TAnalyserPlot* plot = f.view.Plot(TAnalyserMode::ThirdOctave);
    const std::uint64_t drawn = plot->FramesPainted();
    ASSERT_GT(drawn, 0u);
    f.Feed(part(8, 9));
    f.Feed(part(9, 10));
    EXPECT_EQ(plot->FramesPainted(), drawn);

    const QRectF r = plot->PlotRect();
    plot->SetCursorAt(QPointF(r.left() + 17.5 * r.width() / kThirdOctaveBands, r.center().y()));
    ProcessEventsFor(10);
    const std::uint64_t withReadout = plot->FramesPainted();
    f.Feed(part(10, 11));
    EXPECT_GT(plot->FramesPainted(), withReadout);
    plot->SetCursorAt(std::nullopt);
    ProcessEventsFor(10);

    const std::uint64_t steady = plot->FramesPainted();
    f.Feed(Sine(1000.0, -10.0, 4096));
    EXPECT_GT(plot->FramesPainted(), steady);
}

TEST(AnalyserView, GoniometerShowsMonoUprightWithCorrelationPlusOne) {
    TAnalyserFixture f;
    f.view.SetMode(TAnalyserMode::Goniometer);
    const auto noise = Scaled(WhiteNoise(22050, 3), 0.3f);
    f.Feed(noise, noise);
    auto* plot = static_cast<TGoniometerPlot*>(f.view.Plot(TAnalyserMode::Goniometer));
    EXPECT_NEAR(plot->Stereo().Correlation, 1.0, 1e-6);
    const QImage image = f.Grab(TAnalyserMode::Goniometer);
    ExpectLabelsReadable(*plot, image, {"M", "L", "R", "Correlation", "+1.00", "-1", "0", "+1", "Balance", "centre"});
    // The glow lies on the vertical through the middle alone.
    const QImage& glow = plot->Phosphor();
    int on = 0, off = 0;
    for (int y = 0; y < glow.height(); ++y)
        for (int x = 0; x < glow.width(); ++x)
            if (qGreen(glow.pixel(x, y)) > 40) (std::abs(x - glow.width() / 2) <= 2 ? on : off)++;
    EXPECT_GT(on, glow.height() / 3);
    EXPECT_EQ(off, 0);
    // Two seconds later the 300 ms integration has forgotten the mono signal.
    const auto longer = Scaled(WhiteNoise(88200, 4), 0.3f);
    f.Feed(longer, Scaled(longer, -1.0f));
    EXPECT_NEAR(plot->Stereo().Correlation, -1.0, 0.01);
}

// The history measures from the first time its picture is shown, then runs on beside the
// other pictures.
TEST(AnalyserView, LoudnessHistoryShowsTheIntegratedValueAndTheTarget) {
    TAnalyserFixture f;
    f.Feed(Sine(1000.0, -23.0, 2 * 44100));  // the spectrum shown: no history yet
    f.view.SetMode(TAnalyserMode::Loudness);
    f.Feed(Sine(1000.0, -23.0, 5 * 44100));
    TAnalyserPlot* plot = f.view.Plot(TAnalyserMode::Loudness);
    const QImage image = f.Grab(TAnalyserMode::Loudness);
    const bool integrated = std::any_of(plot->Labels().begin(), plot->Labels().end(),
                                        [](const TAxisLabel& l) { return l.Text == "-23.0" || l.Text == "-22.9"; });
    EXPECT_TRUE(integrated);
    ExpectLabelsReadable(*plot, image, {"LUFS", "Target -23", "Integrated", "-3:00", "0:00", "-20", "-60"});
    const QList<QByteArray> lines = QByteArray::fromStdString(plot->Csv()).split('\n');
    EXPECT_EQ(lines.size(), 1 + 50 + 1);
    EXPECT_TRUE(lines[50].endsWith(",-23.0")) << lines[50].toStdString();

    f.view.SetMode(TAnalyserMode::Spectrum);
    f.Feed(Sine(1000.0, -23.0, 44100));
    f.view.SetMode(TAnalyserMode::Loudness);
    f.Feed({}, {});
    EXPECT_EQ(QByteArray::fromStdString(plot->Csv()).split('\n').size(), 1 + 60 + 1);
}

// The spectrogram scrolls in the view, and draws a history into an image without a window
// (the command line's picture) with its scales labelled, sharp at a device pixel ratio of 2.
TEST(AnalyserView, SpectrogramDrawsATonesRowInTheViewAndInAnImage) {
    TAnalyserFixture f;
    f.view.SetMode(TAnalyserMode::Spectrogram);
    ProcessEventsFor(20);
    f.Feed(Sine(1000.0, -20.0, 3 * 44100));
    auto* plot = static_cast<TSpectrogramPlot*>(f.view.Plot(TAnalyserMode::Spectrogram));
    ASSERT_FALSE(plot->Picture().isNull());
    EXPECT_EQ(plot->Picture().size(), plot->PictureSize());
    // The newest column is brightest in 1 kHz's row.
    const TFrequencyScale scale{true, 20.0, kRate / 2};
    const QImage& picture = plot->Picture();
    const int toneRow = static_cast<int>((1.0 - scale.Position(1000.0)) * picture.height());
    const int newest = plot->NewestColumn();
    int brightest = 0;
    for (int y = 0; y < picture.height(); ++y)
        if (qGray(picture.pixel(newest, y)) > qGray(picture.pixel(newest, brightest))) brightest = y;
    EXPECT_NEAR(brightest, toneRow, 2);
    ExpectLabelsReadable(*plot, f.Grab(TAnalyserMode::Spectrogram), {"100", "1k", "10k", "Hz", "dBFS", "-10 s", "0 s", "-120", "0"});

    TSpectrogram history(48000.0, {4096, TWindowKind::Hann, TChannelChoice::Mid, 2400, 400});
    const auto sweep = LogSweep(50.0, 20000.0, 48000 * 8, 48000.0, -6.0);
    FeedBlocks(history, sweep, sweep);
    for (qreal dpr : {1.0, 2.0}) {
        TAxisLabels labels;
        const QImage image = RenderSpectrogram(history, {}, QSize(640, 320), dpr, "sweep.wav", &labels);
        EXPECT_EQ(image.size(), QSize(640, 320) * dpr);
        std::set<QString> texts;
        for (const TAxisLabel& l : labels) {
            texts.insert(l.Text);
            EXPECT_TRUE(QRectF(0, 0, 640, 320).contains(l.Rect)) << l.Text.toStdString();
        }
        for (const char* t : {"20", "100", "1k", "10k", "Hz", "dBFS", "0 s", "4 s", "7 s", "sweep.wav"})
            EXPECT_TRUE(texts.count(t)) << t << " at " << dpr;
    }
}

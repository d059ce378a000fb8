#include "display/GUIaudioMultimodeDisplay.h"

#include "DisplayTestApp.h"
#include "engine/MixMeterTap.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace {

constexpr int W = 514, H = 180;

struct TViewFixture {
    TDisplayAppGuard app;
    QWidget page;
    TVUmeter* view;
    TViewFixture() {
        page.resize(600, 300);
        view = new TVUmeter(&page, 512);
        view->setGeometry(7, 66, W, H);
        page.show();
        ProcessEventsFor(50);
    }
    QImage Show(const std::vector<double>& l, const std::vector<double>& r, int type) {
        view->AudioDisplayType = static_cast<std::uint8_t>(type);
        EXPECT_TRUE(view->ShowAudio(l.data(), r.data(), 512));
        return view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
};

// Yellow pixels inside the view frame (left of the meter).
std::vector<QPoint> YellowInView(const QImage& img) {
    std::vector<QPoint> pts;
    for (int y = 9; y < H - 8; ++y)
        for (int x = 9; x < W - 108; ++x)
            if (IsYellow(img.pixel(x, y))) pts.emplace_back(x, y);
    return pts;
}

constexpr int HalfW = (W - 116) / 2, HalfH = (H - 16) / 2, Cx = HalfW + 8, Cy = HalfH + 8;

TEST(MultimodeDisplay, VectorscopeShapes) {
    TViewFixture f;
    const auto sine = SineBlock(0.5, 97.3), zero = std::vector<double>(512, 0.0);
    std::vector<double> inverted(sine);
    for (double& v : inverted) v = -v;

    // Mono: every point on the vertical axis, spanning most of the height.
    auto pts = YellowInView(f.Show(sine, sine, 0));
    ASSERT_GT(pts.size(), 50u);
    int top = H, bottom = 0;
    for (const QPoint& p : pts) {
        EXPECT_LE(std::abs(p.x() - Cx), 1) << p.x() << "," << p.y();
        top = std::min(top, p.y()), bottom = std::max(bottom, p.y());
    }
    EXPECT_LE(top, Cy - HalfH + 3);
    EXPECT_GE(bottom, Cy + HalfH - 3);

    // Opposite phase: the horizontal axis.
    pts = YellowInView(f.Show(sine, inverted, 0));
    ASSERT_GT(pts.size(), 50u);
    for (const QPoint& p : pts) EXPECT_LE(std::abs(p.y() - Cy), 1) << p.x() << "," << p.y();

    // Left only: the diagonal x - cx = (y - cy) * halfW / halfH, through the centre.
    pts = YellowInView(f.Show(sine, zero, 0));
    ASSERT_GT(pts.size(), 50u);
    int left = W, right = 0;
    for (const QPoint& p : pts) {
        const double expectedX = Cx + (p.y() - Cy) * static_cast<double>(HalfW) / HalfH;
        EXPECT_LE(std::abs(p.x() - expectedX), HalfW / static_cast<double>(HalfH) + 1.0) << p.x() << "," << p.y();
        left = std::min(left, p.x()), right = std::max(right, p.x());
    }
    EXPECT_LT(left, Cx - HalfW / 3);
    EXPECT_GT(right, Cx + HalfW / 3);
}

TEST(MultimodeDisplay, SilenceDrawsBaselinesOnly) {
    TViewFixture f;
    const std::vector<double> zero(512, 0.0);
    EXPECT_TRUE(YellowInView(f.Show(zero, zero, 0)).empty());
    const int h2 = (H - 16) / 2, cy = h2 + 8;
    for (const QPoint& p : YellowInView(f.Show(zero, zero, 1)))
        EXPECT_TRUE(std::abs(p.y() - (cy - h2 / 2)) <= 1 || std::abs(p.y() - (cy + h2 / 2)) <= 1) << p.y();
    const auto fft = YellowInView(f.Show(zero, zero, 2));
    EXPECT_GT(fft.size(), 100u);
    for (const QPoint& p : fft) EXPECT_LE(std::abs(p.y() - cy), 1) << p.y();
    // The meter stands at zero: no bar above its bottom.
    EXPECT_EQ(f.view->FHoldLevelL, 0);
    EXPECT_EQ(f.view->FLevelR, 0);
    // An opaque black background, so that the page does not show through the view.
    const QImage raw = f.view->grabFramebuffer();
    EXPECT_EQ(raw.pixel(50, 30), qRgba(0, 0, 0, 255));
}

// The meter's scale labels (+9 ... -96) keep their size on the screen at any scale:
// their glyphs are built at device pixels, as tall as the label font's ink times the
// device pixel ratio (run at ratios 1, 1.5 and 2 through QT_SCALE_FACTOR).
TEST(MultimodeDisplay, ScaleLabelsKeepTheirSizeAtTheDevicePixelRatio) {
    TViewFixture f;
    const std::vector<double> zero(512, 0.0);
    const QImage img = f.Show(zero, zero, 0);
    const qreal ratio = f.view->devicePixelRatioF();
    ASSERT_EQ(img.size(), QSize(qRound(W * ratio), qRound(H * ratio)));
    ASSERT_NE(f.view->LabelText(), nullptr);

    // Rows with ink in the labels' column (left of the ticks), in runs: one run per label.
    const int left = static_cast<int>((W - 86) * ratio), right = static_cast<int>((W - 61) * ratio);
    std::vector<int> runs;
    int run = 0;
    for (int y = 0; y < img.height(); ++y) {
        bool ink = false;
        for (int x = left; x < right && !ink; ++x) ink = qGray(img.pixel(x, y)) > 60;
        if (ink) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    ASSERT_EQ(runs.size(), 7u) << "one run of ink per label";
    const QFontMetricsF fm(f.view->LabelText()->Font);
    const double expected = fm.tightBoundingRect(QStringLiteral("-96")).height() * ratio;
    for (int height : runs) EXPECT_NEAR(height, expected, 1.0 + 0.15 * expected) << "at a ratio of " << ratio;
}

// The left trace of a sine of 64 samples per period crosses its base line every 32 frames
// and reaches its crest a quarter period later.
TEST(MultimodeDisplay, WaveformCrossesZeroWhereTheSineDoes) {
    TViewFixture f;
    const double a = 0.9;
    const auto sine = SineBlock(a, 44100.0 / 64.0), zero = std::vector<double>(512, 0.0);
    const QImage img = f.Show(sine, zero, 1);
    const int h2 = (H - 16) / 2, cy = h2 + 8;
    const double base = cy - h2 / 2.0, ys = h2 / 65536.0, pxPerFrame = (W - 116) / 512.0;
    const auto yellowRows = [&](int x) {
        std::vector<int> rows;
        for (int y = 9; y < cy; ++y)
            if (IsYellow(img.pixel(x, y))) rows.push_back(y);
        return rows;
    };
    // The steep crossing may fall between two columns: look one column either side.
    for (int k = 32; k < 480; k += 32) {
        const int x = static_cast<int>(std::lround(9 + k * pxPerFrame));
        bool crosses = false;
        for (int dx = -1; dx <= 1; ++dx)
            for (int y : yellowRows(x + dx)) crosses = crosses || std::abs(y - base) <= 1;
        EXPECT_TRUE(crosses) << k;
        // Half a period away from a crossing the trace is far from the base line.
        for (int y : yellowRows(static_cast<int>(std::lround(9 + (k + 16) * pxPerFrame)))) EXPECT_GT(std::abs(y - base), 30) << k;
    }
    const double crest = a * 32767.0 * ys;
    for (int k = 16; k < 480; k += 64) {
        const auto rows = yellowRows(static_cast<int>(std::lround(9 + k * pxPerFrame)));
        ASSERT_FALSE(rows.empty()) << k;
        EXPECT_NEAR(*std::min_element(rows.begin(), rows.end()), base - crest, 1.5) << k;
    }
}

// A 1 kHz sine puts the highest point of the upper spectrum at bin 12 of 256
// (1000 Hz is bin 11.6 of the 512-point block), at x = 9 + wd (1 + log10(0.1 + 0.9 i / 256)).
TEST(MultimodeDisplay, SpectrumPeakAtOneKilohertzColumn) {
    TViewFixture f;
    const auto tone = SineBlock(0.05, 1000.0);
    const QImage img = f.Show(tone, tone, 2);
    const int h2 = (H - 16) / 2, cy = h2 + 8;
    int bestX = -1, bestY = cy;
    for (int x = 9; x < W - 108; ++x)
        for (int y = 9; y < bestY; ++y)
            if (IsYellow(img.pixel(x, y))) {
                bestX = x, bestY = y;
                break;
            }
    const double wd = W - 117;
    const auto column = [&](double bin) { return 9 + wd * (1 + std::log10(0.1 + 0.9 * bin / 256)); };
    ASSERT_GE(bestX, 0);
    EXPECT_NEAR(bestX, column(12), 1.5);
    EXPECT_LT(bestY, cy - 10);
    // The right channel mirrors it below the centre line.
    int lowest = cy;
    for (int y = cy; y < H - 8; ++y)
        if (IsYellow(img.pixel(static_cast<int>(std::lround(column(12))), y))) lowest = y;
    EXPECT_NEAR(lowest - cy, cy - bestY, 2);
}

TEST(MultimodeDisplay, MeterBarsStandAtPeakLevels) {
    TViewFixture f;
    const auto full = SineBlock(1.0, 44100.0 / 64.0), half = SineBlock(0.5, 44100.0 / 64.0);
    const QImage img = f.Show(full, half, 3);
    EXPECT_EQ(f.view->FHoldLevelL, 963);  // 200 log10(2 * 32767)
    EXPECT_EQ(f.view->FHoldLevelR, static_cast<int>(std::lround(200 * std::log10(2 * std::nearbyint(0.5 * 32767)))));
    const auto barTop = [&](int x) {
        for (int y = 0; y < H; ++y)
            if (qGreen(img.pixel(x, y)) >= 200 && qRed(img.pixel(x, y)) < 50) return y;
        return -1;
    };
    // Bar tops (left uses H - 19, right H - 20), partly hidden by the two red peak-marker lines.
    const auto markerY = [&](int level) { return (H - 9) - ((H - 20) * level) / 1053; };
    const int tops[2] = {(H - 10) - ((H - 19) * f.view->FHoldLevelL) / 1053, (H - 10) - ((H - 20) * f.view->FHoldLevelR) / 1053};
    const int markers[2] = {markerY(f.view->FLevelL), markerY(f.view->FLevelR)};
    const int columns[2] = {W - 42, W - 20};
    for (int c = 0; c < 2; ++c) {
        const int m = markers[c];
        EXPECT_GT(qRed(img.pixel(columns[c], m)), 150) << c;
        EXPECT_GT(qRed(img.pixel(columns[c], m - 1)), 150) << c;
        const int visibleTop = (tops[c] >= m - 1 && tops[c] <= m) ? m + 1 : tops[c];
        EXPECT_NEAR(barTop(columns[c]), visibleTop, 1) << c;
    }
    EXPECT_TRUE(YellowInView(img).empty());  // view type 3: frame and meter only

    // The scale labels are drawn from the glyph lists in silver, left of the meter.
    ASSERT_NE(f.view->LabelText(), nullptr);
    EXPECT_GT(f.view->LabelText()->ListBase(), 0u);
    int labelPixels = 0;
    for (int y = 0; y < H; ++y)
        for (int x = W - 84; x < W - 62; ++x)
            if (img.pixel(x, y) == qRgb(192, 192, 192)) ++labelPixels;
    EXPECT_GT(labelPixels, 40);
}

// The hold falls a step for every 80 ms since it rose, taken with the next block; the levels smooth.
TEST(MultimodeDisplay, HoldFallsInStepsOfTimeAndLevelsSmooth) {
    TViewFixture f;
    std::int64_t now = 1000;
    f.view->NowMs = [&now] { return now; };
    const auto step = [](double p) { return p * (1 + std::exp(-0.7)) / 2; };
    const auto full = SineBlock(1.0, 44100.0 / 64.0), zero = std::vector<double>(512, 0.0);
    f.Show(full, full, 0);
    const double peak = f.view->FHoldPeakL;
    now += 79;
    f.Show(zero, zero, 0);
    EXPECT_EQ(f.view->FHoldPeakL, peak);  // not a step yet
    now += 1;
    f.Show(zero, zero, 0);
    EXPECT_NEAR(f.view->FHoldPeakL, step(peak), 1e-6);
    EXPECT_EQ(f.view->FLevelL, ((963 * 27 + 0) / 28 * 27 + 0) / 28);
    const int holdValue = static_cast<int>(std::lround(200 * std::log10(2 * std::nearbyint(f.view->FHoldPeakL))));
    EXPECT_EQ(f.view->FHoldLevelL, (963 * 7 + holdValue) / 8);
    now += 2 * TVUmeter::kDecayStepMs + 10;  // two steps due, the third not
    f.Show(zero, zero, 0);
    EXPECT_NEAR(f.view->FHoldPeakL, step(step(step(peak))), 1e-6);
    now += 60 * 1000;  // a long silence: the hold is gone
    f.Show(zero, zero, 0);
    EXPECT_EQ(f.view->FHoldPeakL, 0);
    EXPECT_EQ(f.view->FHoldPeakR, 0);
}

// A one-sample spike in a block between two refreshes reaches the meter through the mix tap's
// take-and-reset read, though the block shown is silent; the next read starts anew.
TEST(MultimodeDisplay, MeterShowsASpikeBetweenTwoRefreshes) {
    TViewFixture f;
    TMixMeterTap tap;
    std::vector<double> silent(512, 0.0), spike(512, 0.0);
    spike[137] = -0.5;
    double l = -1, r = -1;
    tap.Process(silent.data(), silent.data(), 44100);
    ASSERT_TRUE(tap.TakePeaks(l, r));
    EXPECT_EQ(l, 0.0);
    tap.Process(silent.data(), spike.data(), 44100);
    tap.Process(silent.data(), silent.data(), 44100);  // the block the refresh shows
    ASSERT_TRUE(tap.TakePeaks(l, r));
    EXPECT_EQ(l, 0.0);
    EXPECT_EQ(r, 0.5);
    f.view->AudioDisplayType = 3;
    ASSERT_TRUE(f.view->ShowAudio(TDisplayBlock{silent.data(), silent.data()}, l, r));
    const int spikeLevel = static_cast<int>(std::lround(200 * std::log10(2 * std::nearbyint(0.5 * 32767))));
    EXPECT_EQ(f.view->FBlockPeakR, 0.0);  // the vectorscope keeps the block's own scale
    EXPECT_EQ(f.view->FLevelL, 0);
    EXPECT_EQ(f.view->FLevelR, spikeLevel);
    EXPECT_EQ(f.view->FHoldLevelR, spikeLevel);
    // The right bar stands at the spike's level on screen.
    const QImage img = f.view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const int top = (H - 10) - ((H - 20) * spikeLevel) / 1053;
    EXPECT_GE(qGreen(img.pixel(W - 20, top + 4)), 200);
    EXPECT_LT(qGreen(img.pixel(W - 42, top + 4)), 200);  // the left one stays down

    // Nothing since: no peaks to take, and the shown block's own (silence) serve.
    EXPECT_FALSE(tap.TakePeaks(l, r));
    ASSERT_TRUE(f.view->ShowAudio(TDisplayBlock{silent.data(), silent.data()}, -1.0, -1.0));
    EXPECT_EQ(f.view->FLevelR, spikeLevel * 27 / 28);
}

TEST(MultimodeDisplay, RefusesIncompleteFeeds) {
    TViewFixture f;
    const std::vector<double> block(513, 0.1);
    EXPECT_FALSE(f.view->ShowAudio(block.data(), block.data(), 511));
    EXPECT_FALSE(f.view->ShowAudio(block.data(), block.data(), 513));
    EXPECT_FALSE(f.view->ShowAudio(nullptr, block.data(), 512));
    EXPECT_FALSE(f.view->ShowAudio(TDisplayBlock{block.data(), nullptr}));
    EXPECT_TRUE(f.view->ShowAudio(TDisplayBlock{block.data(), block.data()}));
    f.view->hide();
    EXPECT_FALSE(f.view->ShowAudio(block.data(), block.data(), 512));
}

TEST(MultimodeDisplay, NonFiniteSamplesAreLimited) {
    TViewFixture f;
    auto block = SineBlock(0.5, 441.0);
    block[10] = std::numeric_limits<double>::quiet_NaN();
    block[20] = std::numeric_limits<double>::infinity();
    block[30] = -std::numeric_limits<double>::infinity();
    for (int type : {0, 1, 2}) {
        const QImage img = f.Show(block, block, type);
        EXPECT_FALSE(img.isNull());
    }
    EXPECT_TRUE(std::isfinite(f.view->FBlockPeakL));
    EXPECT_GT(f.view->FHoldLevelL, 963);
    EXPECT_LT(f.view->FHoldLevelL, 2000);
}

// What the window layer reports when it cannot give the view a context.
class TContextlessView : public TVUmeter {
public:
    using TVUmeter::TVUmeter;
    void LoseContext() { ContextCreated(nullptr); }
};

TEST(MultimodeDisplay, MissingContextIsReportedAndHarmless) {
    EnsureDisplayApp();
    TMessageRecorder messages;
    QWidget page;
    auto* view = new TContextlessView(&page, 512);
    view->LoseContext();
    ASSERT_EQ(messages.Messages.size(), 2u);
    EXPECT_EQ(messages.Messages[0], "The signal view cannot be drawn: OpenGL gave it no drawing context.");
    EXPECT_EQ(messages.Messages[1], "The signal view cannot show its labels: their font cannot be made.");
    EXPECT_EQ(view->LabelText()->ListBase(), 0u);
    EXPECT_FALSE(view->ShowAudio(nullptr, nullptr, 512));
}

}  // namespace

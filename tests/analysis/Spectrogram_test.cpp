#include "analysis/Spectrogram.h"
#include "AnalysisSignals.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// The row of each column's strongest level on `rows` rows of the scale.
std::vector<double> RidgeRows(const TSpectrogram& s, const TSpectrogramScale& scale, int rows) {
    const TRowMap map(s.Bins(), s.BinHz(), scale, rows);
    std::vector<float> levels(static_cast<std::size_t>(rows));
    std::vector<double> ridge;
    for (std::int64_t c = s.FirstKept(); c < s.Columns(); ++c) {
        map.Levels(s.Column(c), levels.data());
        ridge.push_back(static_cast<double>(std::max_element(levels.begin(), levels.end()) - levels.begin()));
    }
    return ridge;
}

}  // namespace

// A logarithmic sweep draws a straight line on the logarithmic scale (and a bent one on
// the linear scale): the ridge's rows against time fit a line within a row or two.
TEST(Spectrogram, LogarithmicSweepIsAStraightRisingLineOnTheLogarithmicScale) {
    const double rate = 44100.0;
    const std::size_t n = static_cast<std::size_t>(10 * rate);
    const auto sweep = LogSweep(20.0, 20000.0, n, rate, -10.0);
    TSpectrogram s(rate, {8192, TWindowKind::Hann, TChannelChoice::Mid, 1024, 1000});
    FeedBlocks(s, sweep, sweep);
    ASSERT_GT(s.Columns(), 400);
    const int rows = 300;
    TSpectrogramScale scale;
    scale.Frequency = {true, 20.0, 20000.0};
    const std::vector<double> ridge = RidgeRows(s, scale, rows);
    // Below 100 Hz the 5.4 Hz bins are wider than the rows: the line starts from there.
    std::vector<double> t, y;
    for (std::size_t i = 0; i < ridge.size(); ++i) {
        const double hz = scale.Frequency.Frequency(1.0 - (ridge[i] + 0.5) / rows);
        if (hz > 100.0 && hz < 18000.0) t.push_back(static_cast<double>(i)), y.push_back(ridge[i]);
    }
    ASSERT_GT(t.size(), 300u);
    const double tm = std::accumulate(t.begin(), t.end(), 0.0) / t.size();
    const double ym = std::accumulate(y.begin(), y.end(), 0.0) / y.size();
    double sty = 0, stt = 0;
    for (std::size_t i = 0; i < t.size(); ++i) sty += (t[i] - tm) * (y[i] - ym), stt += (t[i] - tm) * (t[i] - tm);
    const double slope = sty / stt;
    double worst = 0;
    for (std::size_t i = 0; i < t.size(); ++i) worst = std::max(worst, std::abs(y[i] - (ym + slope * (t[i] - tm))));
    EXPECT_LT(slope, 0.0);  // rising: row 0 is the top
    EXPECT_NEAR(-slope * static_cast<double>(s.Columns()), rows, 0.05 * rows);  // across the picture in 10 s
    EXPECT_LE(worst, 2.0);

    // On the linear scale the same sweep bends: the straight fit misses by far more.
    scale.Frequency.Logarithmic = false;
    const std::vector<double> bent = RidgeRows(s, scale, rows);
    double first = bent[bent.size() / 4], middle = bent[bent.size() / 2], last = bent[3 * bent.size() / 4];
    EXPECT_GT(std::abs((first + last) / 2 - middle), 10.0);
}

TEST(Spectrogram, ColumnsCodeTheLevelAndTheHistoryKeepsTheLastOnes) {
    const double rate = 48000.0;
    TSpectrogram s(rate, {4096, TWindowKind::FlatTop, TChannelChoice::Both, 512, 8});
    const auto tone = Sine(3000.0, -30.0, 4096 + 20 * 512, rate);
    FeedBlocks(s, tone, std::vector<float>(tone.size(), 0.0f));
    EXPECT_EQ(s.Columns(), 21);
    EXPECT_EQ(s.FirstKept(), 13);
    EXPECT_EQ(s.Column(12), nullptr);
    ASSERT_NE(s.Column(20), nullptr);
    EXPECT_EQ(s.Column(21), nullptr);
    // Both: the mean power of a tone in one channel is 3 dB below its level.
    const int bin = static_cast<int>(std::lround(3000.0 / s.BinHz()));
    EXPECT_NEAR(TSpectrogram::Decibels(s.Column(20)[bin]), -33.0, 0.3);
    EXPECT_EQ(TSpectrogram::Code(-300.0), 0);
    EXPECT_EQ(TSpectrogram::Code(6.0), 255);
    EXPECT_EQ(TSpectrogram::Decibels(TSpectrogram::Code(-42.5)), -42.5);
}

TEST(Spectrogram, RowsTakeTheLoudestBinTheySpanAndColoursFollowTheRange) {
    // 11 bins of 100 Hz; a linear scale of 0 ... 1000 Hz on 5 rows of 200 Hz, or 40 rows of 25 Hz.
    std::vector<std::uint8_t> column(11, TSpectrogram::Code(-100.0));
    column[3] = TSpectrogram::Code(-20.0);
    TSpectrogramScale scale;
    scale.Frequency = {false, 0.0, 1000.0};
    scale.FloorDb = -100.0;
    scale.CeilDb = -20.0;
    scale.Colours = TColourMap::Grey;
    const TRowMap coarse(11, 100.0, scale, 5);
    float levels[40];
    coarse.Levels(column.data(), levels);
    EXPECT_FLOAT_EQ(levels[3], -20.0f);  // 200 ... 400 Hz, from the top: row 3
    EXPECT_FLOAT_EQ(levels[0], -100.0f);
    std::uint32_t pixels[5];
    coarse.Paint(column.data(), pixels, 1);
    EXPECT_EQ(pixels[3], 0xffffffffu);  // the ceiling: white
    EXPECT_EQ(pixels[0], 0xff000000u);  // the floor: black
    const TRowMap fine(11, 100.0, scale, 40);
    fine.Levels(column.data(), levels);
    // Row 29 (250 ... 275 Hz) holds no bin's centre: 262.5 Hz lies 5/8 of the way from bin 2 to 3.
    EXPECT_NEAR(levels[29], -100.0 + 0.625 * 80.0, 0.5);

    for (TColourMap map : {TColourMap::Heat, TColourMap::Grey, TColourMap::Rainbow, TColourMap::Ice}) {
        EXPECT_NE(ColourOf(map, 0.0), ColourOf(map, 1.0)) << ColourMapName(map);
        EXPECT_EQ(ColourOf(map, -5.0), ColourOf(map, 0.0));
        EXPECT_EQ(ColourOf(map, 7.0), ColourOf(map, 1.0));
    }
}

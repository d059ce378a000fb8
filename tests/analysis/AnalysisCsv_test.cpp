/*
 * Drives each analyser with a tone on the left channel, and silence or the same tone on the right,
 * fed in 512-frame blocks. It then checks the header and chosen rows of the CSV text each writer
 * produces. Lines splits the text into rows; Fields splits a row at commas and keeps a final empty
 * field, so blank cells are counted.
 */
#include "analysis/AnalysisCsv.h"
#include "analysis/Goniometer.h"
#include "analysis/LoudnessHistory.h"
#include "analysis/OctaveBands.h"
#include "analysis/SpectrumAnalyser.h"
#include "AnalysisSignals.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) fields.push_back(field);
    // getline yields nothing after a final comma, so "1,2," would give two fields without this;
    // the empty third field is added here.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

}  // namespace

TEST(AnalysisCsv, EachAnalyserWritesItsDataWithStableFields) {
    const double rate = 44100.0;
    const auto tone = Sine(1000.0, -20.0, 16384);
    const std::vector<float> silence(tone.size(), 0.0f);

    TSpectrumSettings settings;
    settings.Size = 1024;
    settings.Window = TWindowKind::FlatTop;
    TSpectrumAnalyser spectrum(rate, settings);
    FeedBlocks(spectrum, tone, silence);
    TSpectrumData data;
    spectrum.CopyData(data);
    const auto s = Lines(SpectrumCsv(data));
    // A 1024-point spectrum has 513 bins from 0 Hz to Nyquist, plus the header row.
    ASSERT_EQ(s.size(), 1u + 513u);
    EXPECT_EQ(s[0], "frequency_hz,left_dbfs,right_dbfs");
    // Row 1 + 23 is bin 23, at 23 × 44100 / 1024 = 990.527 Hz.
    const auto row = Fields(s[1 + 23]);  // 990.5 Hz: the bin nearest 1 kHz
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0], "990.527");
    EXPECT_NEAR(std::stod(row[1]), -20.0, 0.1);
    EXPECT_EQ(row[2], "");  // silence: nothing measured

    TThirdOctaveAnalyser bands(22050.0, {TChannelChoice::Left, 0.0, 10.0});
    FeedBlocks(bands, tone, silence);
    const auto b = Lines(BandsCsv(bands.Data()));
    ASSERT_EQ(b.size(), 1u + 31u);
    EXPECT_EQ(b[0], "band_hz,centre_hz,lower_hz,upper_hz,level_dbfs,peak_dbfs");
    // Only the start of the row is fixed; the trailing "-" asks for a negative level in the lowest
    // band without fixing its value.
    EXPECT_EQ(b[1].substr(0, 24), "20.0,19.95,17.78,22.39,-");
    EXPECT_EQ(Fields(b[18])[0], "1000");
    // Band edges lie at the centre times 10^(∓1/20): 1000 × 0.89125 gives 891.25.
    EXPECT_EQ(Fields(b[18])[2], "891.25");
    // At a rate of 22050 Hz the 20 kHz band lies wholly above the 11025 Hz Nyquist limit, and its
    // level and peak cells are expected empty.
    EXPECT_EQ(Fields(b[31]), (std::vector<std::string>{"20000", "19952.62", "17782.79", "22387.21", "", ""}));

    TLoudnessHistory history(44100, 10.0);
    FeedBlocks(history, tone, tone);
    const auto l = Lines(LoudnessCsv(history.Points(), -23.0));
    // 16384 frames last about 0.37 s at 44100 Hz, giving the three rows counted here, the first at
    // 0.1 s.
    ASSERT_EQ(l.size(), 1u + 3u);
    EXPECT_EQ(l[0], "time_s,momentary_lufs,short_term_lufs,integrated_lufs,target_lufs");
    const auto first = Fields(l[1]);
    EXPECT_EQ(first[0], "0.1");
    EXPECT_EQ(first[3], "");  // nothing integrated after 100 ms
    EXPECT_EQ(first[4], "-23.0");

    TGoniometer g(rate);
    FeedBlocks(g, tone, tone);
    // Identical channels must give this exact first data row, so the decimal places of each field
    // are part of what is checked.
    EXPECT_EQ(Lines(StereoCsv(g.Data()))[1], "1.000,0.000,0.00");
}

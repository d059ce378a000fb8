#include "analysis/AnalysisCsv.h"

#include "analysis/Goniometer.h"
#include "analysis/LoudnessHistory.h"
#include "analysis/OctaveBands.h"
#include "analysis/SpectrumAnalyser.h"

#include <charconv>
#include <cmath>

namespace {

// Fixed notation with `decimals`, independent of the locale; empty for what is not finite
// or lies at the floor of the analyser (nothing measured).
void Field(std::string& out, double v, int decimals, double floor = -1e300) {
    if (!std::isfinite(v) || v <= floor) return;
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    out.append(buffer, r.ptr);
}

}  // namespace

std::string SpectrumCsv(const TSpectrumAnalyser& spectrum) {
    std::string out = spectrum.Curves() == 2 ? "frequency_hz,left_dbfs,right_dbfs\n" : "frequency_hz,level_dbfs\n";
    out.reserve(out.size() + static_cast<std::size_t>(spectrum.Bins()) * 32);
    for (int b = 0; b < spectrum.Bins(); ++b) {
        Field(out, b * spectrum.BinHz(), 3);
        for (int c = 0; c < spectrum.Curves(); ++c) {
            out += ',';
            Field(out, spectrum.LevelDb(c, b), 2, kSpectrumFloorDb);
        }
        out += '\n';
    }
    return out;
}

std::string BandsCsv(const TThirdOctaveAnalyser& bands) {
    std::string out = "band_hz,centre_hz,lower_hz,upper_hz,level_dbfs,peak_dbfs\n";
    for (int i = 0; i < kThirdOctaveBands; ++i) {
        const TThirdOctaveBand& b = ThirdOctaveBands()[static_cast<std::size_t>(i)];
        Field(out, b.Nominal, b.Nominal < 100 ? 1 : 0);
        out += ',';
        Field(out, b.Centre, 2);
        out += ',';
        Field(out, b.Lower, 2);
        out += ',';
        Field(out, b.Upper, 2);
        out += ',';
        if (bands.Available(i)) Field(out, bands.LevelDb(i), 2, -200.0);
        out += ',';
        if (bands.Available(i)) Field(out, bands.PeakDb(i), 2, -200.0);
        out += '\n';
    }
    return out;
}

std::string LoudnessCsv(const TLoudnessHistory& history, double targetLufs) {
    std::string out = "time_s,momentary_lufs,short_term_lufs,integrated_lufs,target_lufs\n";
    for (std::size_t i = 0; i < history.Kept(); ++i) {
        const TLoudnessPoint& p = history.Point(i);
        Field(out, p.Seconds, 1);
        out += ',';
        Field(out, p.Momentary, 2);
        out += ',';
        Field(out, p.ShortTerm, 2);
        out += ',';
        Field(out, p.Integrated, 2);
        out += ',';
        Field(out, targetLufs, 1);
        out += '\n';
    }
    return out;
}

std::string GoniometerCsv(const TGoniometer& goniometer) {
    std::string out = "correlation,balance,balance_db\n";
    Field(out, goniometer.Correlation(), 3);
    out += ',';
    Field(out, goniometer.Balance(), 3);
    out += ',';
    Field(out, goniometer.BalanceDb(), 2);
    out += '\n';
    return out;
}

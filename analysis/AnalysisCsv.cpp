/*
 * Turns each analyser's data into CSV text. The header line is chosen from the data's shape, and
 * each row then goes through Field, which writes a number in fixed notation or leaves the field
 * empty. Spectrum rows follow the bins, band rows follow the fixed third-octave table, loudness
 * rows follow the history, and the stereo data makes a single row.
 */
#include "analysis/AnalysisCsv.h"

#include <charconv>
#include <cmath>

namespace {

// Fixed notation with `decimals`, independent of the locale; empty for what is not finite
// or lies at the floor of the analyser (nothing measured).
void Field(std::string& out, double v, int decimals, double floor = -1e300) {
    // The default floor of -1e300 means only NaN and the infinities are left out; callers pass a
    // real floor to blank levels as well.
    if (!std::isfinite(v) || v <= floor) return;
    char buffer[64];
    // std::to_chars ignores the locale, so the decimal separator is always a point.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    out.append(buffer, r.ptr);
}

}  // namespace

std::string SpectrumCsv(const TSpectrumData& spectrum) {
    std::string out = spectrum.Curves == 2 ? "frequency_hz,left_dbfs,right_dbfs\n" : "frequency_hz,level_dbfs\n";
    // The first curve sets the row count, so zero curves give a header alone.
    const std::size_t bins = spectrum.Curves > 0 ? spectrum.Db[0].size() : 0;
    out.reserve(out.size() + bins * 32);
    for (std::size_t b = 0; b < bins; ++b) {
        // The frequency is worked out from the bin index: bin 3 at a BinHz of 5.0 writes 15.000.
        Field(out, static_cast<double>(b) * spectrum.BinHz, 3);
        for (int c = 0; c < spectrum.Curves; ++c) {
            out += ',';
            Field(out, spectrum.Db[c][b], 2, kSpectrumFloorDb);
        }
        out += '\n';
    }
    return out;
}

std::string BandsCsv(const TBandsData& bands) {
    std::string out = "band_hz,centre_hz,lower_hz,upper_hz,level_dbfs,peak_dbfs\n";
    for (int i = 0; i < kThirdOctaveBands; ++i) {
        const TThirdOctaveBand& b = ThirdOctaveBands()[static_cast<std::size_t>(i)];
        // Nominal frequencies below 100 Hz keep one decimal, so 31.5 stays distinct; 1000 is
        // written as 1000.
        Field(out, b.Nominal, b.Nominal < 100 ? 1 : 0);
        out += ',';
        Field(out, b.Centre, 2);
        out += ',';
        Field(out, b.Lower, 2);
        out += ',';
        Field(out, b.Upper, 2);
        out += ',';
        // A band the analyser marks unavailable, or a level at or below -200 dB, leaves the field
        // empty but keeps its comma.
        if (bands.Available[static_cast<std::size_t>(i)]) Field(out, bands.Level[static_cast<std::size_t>(i)], 2, -200.0);
        out += ',';
        if (bands.Available[static_cast<std::size_t>(i)]) Field(out, bands.Peak[static_cast<std::size_t>(i)], 2, -200.0);
        out += '\n';
    }
    return out;
}

std::string LoudnessCsv(const std::vector<TLoudnessPoint>& history, double targetLufs) {
    std::string out = "time_s,momentary_lufs,short_term_lufs,integrated_lufs,target_lufs\n";
    for (const TLoudnessPoint& p : history) {
        Field(out, p.Seconds, 1);
        out += ',';
        Field(out, p.Momentary, 2);
        out += ',';
        Field(out, p.ShortTerm, 2);
        out += ',';
        Field(out, p.Integrated, 2);
        out += ',';
        // The same target is repeated on every row, so each row can be read alone.
        Field(out, targetLufs, 1);
        out += '\n';
    }
    return out;
}

std::string StereoCsv(const TStereoData& stereo) {
    std::string out = "correlation,balance,balance_db\n";
    Field(out, stereo.Correlation, 3);
    out += ',';
    Field(out, stereo.Balance, 3);
    out += ',';
    Field(out, stereo.BalanceDb, 2);
    out += '\n';
    return out;
}

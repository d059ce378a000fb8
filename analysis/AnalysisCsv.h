// The data behind each analyser's picture as comma-separated values: a header line
// of stable field names, then one line per bin, band or point; numbers with a point
// as decimal separator; a level of minus infinity (nothing measured) as an empty field.
#pragma once

#include "analysis/Goniometer.h"
#include "analysis/LoudnessHistory.h"
#include "analysis/OctaveBands.h"
#include "analysis/SpectrumAnalyser.h"

#include <string>
#include <vector>

// frequency_hz, then level_dbfs (one curve) or left_dbfs,right_dbfs (both).
std::string SpectrumCsv(const TSpectrumData& spectrum);
// band_hz,centre_hz,lower_hz,upper_hz,level_dbfs,peak_dbfs; bands beyond Nyquist have empty levels.
std::string BandsCsv(const TBandsData& bands);
// time_s,momentary_lufs,short_term_lufs,integrated_lufs,target_lufs
std::string LoudnessCsv(const std::vector<TLoudnessPoint>& history, double targetLufs);
// correlation,balance,balance_db: the values shown beside the goniometer.
std::string StereoCsv(const TStereoData& stereo);

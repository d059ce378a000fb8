// Routines shared across the program: level conversions, the shared signal
// tables, folder search, the I/O error report and the build date.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Tenths of a decibel of an integer amplitude relative to 2^bits / 2:
// with bits 16, 0 gives -963, 32767 gives 0, 16384 gives -60, 1 gives -903.
int AmplitudeToTenthDB(std::int64_t amplitude, int bits);
// The same in whole decibels (0 with bits 16 gives -96).
int AmplitudeToDB(std::int64_t amplitude, int bits);

// A double limited to a finite value (NaN gives 0, infinities the largest finite
// value of their sign), so that it can be converted to an integer safely.
double FiniteOrZero(double x);

// Rounds to the nearest integer, ties to even, after limiting to [lo, hi].
// NaN gives 0 (clamped into the range).
std::int64_t RoundLimited(double x, std::int64_t lo, std::int64_t hi);

// The shared signal tables: 20000 zeros and 20000 ones, for unconnected DSP ports.
constexpr int SignalTableLength = 20000;
extern const double* ZeroTable;
extern const double* OneTable;
void InitSignalTables();

// Adds the files of `folder` whose extension begins with one of the extensions in
// `extensions` ("mp3.wav" gives mp3 and wav; a leading "." is dropped) to `list`,
// optionally only names holding `fragment`, optionally descending into subfolders
// whose names do not begin with ".". With `clear` the list is emptied first.
// Extensions are matched without regard to case and the list is kept sorted
// without regard to case. Result: the entry count, or -1 for an empty folder path.
int FindFiles(std::vector<std::string>& list, const std::string& folder, const std::string& fragment,
              bool recursive, bool clear, const std::string& extensions);

// The build date as "2021-05-15".
std::string BuildDateString();

// A length of audio as people say it: "12.3 s", "4 min 5 s", "1 h 2 min".
std::string DurationText(double seconds);

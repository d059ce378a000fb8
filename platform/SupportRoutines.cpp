/*
 * Collects small helpers: decibel conversions of integer amplitudes, clamping of doubles before
 * integer conversion, two constant signal tables built once, a case-insensitive file search, and
 * duration and build-date text. FindFiles splits the extension list, runs one folder walk per
 * extension through Search and Matches, then sorts the gathered paths without regard to case.
 */
#include "platform/SupportRoutines.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

namespace {

constexpr const char* kBuildDate = "2021/05/15";

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Orders by the lowercased text, and by the raw bytes only when two names differ just in case, so
// the order stays strict: "B" comes before "b".
bool LessNoCase(const std::string& a, const std::string& b) {
    const std::string la = Lower(a), lb = Lower(b);
    return la != lb ? la < lb : a < b;
}

// ".mp3.wav." loses its leading dot and splits into "mp3", "wav" and "". Trailing pieces of one
// character or less are then dropped, leaving "mp3" and "wav".
std::vector<std::string> SplitExtensions(std::string text) {
    if (!text.empty() && text.front() == '.') text.erase(0, 1);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t dot = text.find('.', start);
        const std::size_t end = dot == std::string::npos ? text.size() : dot;
        pieces.push_back(text.substr(start, end - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    while (!pieces.empty() && pieces.back().size() <= 1) pieces.pop_back();
    // When nothing is left, one empty extension remains, which Matches takes as any extension. An
    // empty list therefore finds every file with a dot in its name.
    if (pieces.empty()) pieces.emplace_back();
    return pieces;
}

// "*.ext*" and "*fragment*.ext*" as the search patterns describe them.
bool Matches(const std::string& name, const std::string& fragment, const std::string& ext) {
    const std::string lname = Lower(name);
    const std::size_t dot = lname.rfind('.');
    if (dot == std::string::npos) return false;
    // Compares only the first ext.size() characters after the last dot, so "wav" also accepts
    // "wave". The fragment is sought in the name without its extension.
    if (!ext.empty() && lname.compare(dot + 1, ext.size(), Lower(ext)) != 0) return false;
    if (!fragment.empty() && lname.substr(0, dot).find(Lower(fragment)) == std::string::npos) return false;
    return true;
}

void Search(std::vector<std::string>& list, const std::filesystem::path& folder, const std::string& fragment,
            bool recursive, const std::string& ext) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    std::vector<std::filesystem::path> subfolders;
    // The error_code overloads keep a folder that cannot be opened or read from throwing; its walk
    // simply ends.
    for (; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (it->is_directory(ec)) {
            if (recursive && !name.empty() && name[0] != '.') subfolders.push_back(it->path());
        } else if (Matches(name, fragment, ext)) {
            list.push_back(it->path().string());
        }
    }
    // Subfolders are walked after the folder's own files, in path order, each to its full depth.
    std::sort(subfolders.begin(), subfolders.end());
    for (const auto& sub : subfolders) Search(list, sub, fragment, recursive, ext);
}

}  // namespace

// Non-positive amplitudes take a floor of 20·log10(2^bits) dB below half of 2^bits, about 6 dB
// under the level of amplitude 1, so silence reads below the quietest nonzero sample.
int AmplitudeToTenthDB(std::int64_t amplitude, int bits) {
    const double full = std::ldexp(1.0, bits);
    const double db = amplitude <= 0 ? -(200.0 * std::log10(full)) : 200.0 * std::log10(2.0 * amplitude / full);
    return static_cast<int>(std::nearbyint(db));
}

int AmplitudeToDB(std::int64_t amplitude, int bits) {
    const double full = std::ldexp(1.0, bits);
    const double db = amplitude <= 0 ? -(20.0 * std::log10(full)) : 20.0 * std::log10(2.0 * amplitude / full);
    return static_cast<int>(std::nearbyint(db));
}

double FiniteOrZero(double x) {
    if (std::isnan(x)) return 0.0;
    if (std::isinf(x)) return x > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    return x;
}

// Clamps after rounding by comparing as doubles, so values beyond the int64 range never reach the
// cast. For example, 2.5 with [0, 10] gives 2, and 1e30 gives hi.
std::int64_t RoundLimited(double x, std::int64_t lo, std::int64_t hi) {
    if (std::isnan(x)) x = 0.0;
    const double r = std::nearbyint(x);  // default rounding mode: ties to even
    if (r <= static_cast<double>(lo)) return lo;
    if (r >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(r);
}

const double* ZeroTable = nullptr;
const double* OneTable = nullptr;

// The static owners keep both arrays alive for the program's run, while the exported pointers only
// read them. Once both pointers are set, later calls return at once.
void InitSignalTables() {
    static std::unique_ptr<double[]> zeros, ones;
    if (ZeroTable && OneTable) return;
    zeros = std::make_unique<double[]>(SignalTableLength);
    ones = std::make_unique<double[]>(SignalTableLength);
    std::fill_n(zeros.get(), SignalTableLength, 0.0);
    std::fill_n(ones.get(), SignalTableLength, 1.0);
    ZeroTable = zeros.get();
    OneTable = ones.get();
}

// Each extension runs its own walk, so with "wav.wave" a file x.wave is added twice. The single
// sort at the end also orders entries kept from earlier calls when clear is false.
int FindFiles(std::vector<std::string>& list, const std::string& folder, const std::string& fragment,
              bool recursive, bool clear, const std::string& extensions) {
    if (folder.empty()) return -1;
    if (clear) list.clear();
    for (const auto& ext : SplitExtensions(extensions)) Search(list, folder, fragment, recursive, ext);
    std::sort(list.begin(), list.end(), LessNoCase);
    return static_cast<int>(list.size());
}

std::string BuildDateString() {
    std::string s = kBuildDate;
    std::replace(s.begin(), s.end(), '/', '-');
    return s;
}

// Below 59.95 s the text keeps one decimal, so "%.1f" never shows 60.0. Above that, seconds are
// rounded once: 59.95 gives "1 min 0 s", and 3725.4 gives 3725, then "1 h 2 min". Negative and
// non-finite input shows as "0.0 s".
std::string DurationText(double seconds) {
    char text[48];
    seconds = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    // The 1e12 cap keeps the value inside the range llround can return.
    const auto whole = static_cast<long long>(std::llround(std::min(seconds, 1e12)));
    if (seconds < 59.95)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (whole < 3600)
        std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld h %lld min", whole / 3600, whole / 60 % 60);
    return text;
}

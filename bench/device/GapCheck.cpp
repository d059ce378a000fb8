// Looks for gaps in a recording of a steady tone (bench/device/backend-gaps.sh):
// silent runs (every channel within -80 dBFS) of at least --min-ms between the
// first and the last sound, and, with --frequency, jumps in the sine (a sample
// that does not follow from the two before it), which show lost or repeated
// blocks that are not silent. Prints one line per finding (up to --report, 20) and a
// summary; exit status 0 when nothing was found.
//
//   gap_check [--min-ms MS] [--frequency HZ] [--skip-ms MS] [--report N] file.wav
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    double minMs = 1.0, frequency = 0, skipMs = 250;
    int maxReports = 20;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--min-ms" && i + 1 < argc)
            minMs = std::atof(argv[++i]);
        else if (a == "--frequency" && i + 1 < argc)
            frequency = std::atof(argv[++i]);
        else if (a == "--skip-ms" && i + 1 < argc)
            skipMs = std::atof(argv[++i]);
        else if (a == "--report" && i + 1 < argc)
            maxReports = std::atoi(argv[++i]);
        else
            path = a;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return std::fprintf(stderr, "cannot read %s\n", path.c_str()), 2;
    std::vector<float> x(static_cast<std::size_t>(info.frames) * info.channels);
    sf_readf_float(file, x.data(), info.frames);
    sf_close(file);
    const int ch = info.channels;
    const std::size_t n = static_cast<std::size_t>(info.frames);
    const double rate = info.samplerate;
    const auto silent = [&](std::size_t f) {
        for (int c = 0; c < ch; ++c)
            if (std::fabs(x[f * ch + c]) > 1e-4f) return false;
        return true;
    };
    std::size_t first = 0, last = n;
    while (first < n && silent(first)) ++first;
    while (last > first && silent(last - 1)) --last;
    first = std::min(last, first + static_cast<std::size_t>(skipMs * rate / 1000));

    const auto minRun = static_cast<std::size_t>(minMs * rate / 1000);
    int gaps = 0, jumps = 0;
    std::size_t run = 0;
    const double k = frequency > 0 ? 2 * std::cos(2 * M_PI * frequency / rate) : 0;
    for (std::size_t f = first; f < last; ++f) {
        run = silent(f) ? run + 1 : 0;
        if (run == minRun && gaps++ < maxReports)
            std::printf("silent gap at %.3f s\n", static_cast<double>(f + 1 - minRun) / rate);
        if (frequency > 0 && f >= first + 2 && run == 0) {
            const double e = x[f * ch] - (k * x[(f - 1) * ch] - x[(f - 2) * ch]);
            if (std::fabs(e) > 1e-2 && jumps++ < maxReports) std::printf("jump at %.3f s (%.3f)\n", f / rate, e);
        }
    }
    std::printf("%.1f s of sound checked: %d silent gaps of %.1f ms or more, %d jumps\n", (last - first) / rate, gaps,
                minMs, jumps);
    return gaps == 0 && jumps == 0 ? 0 : 1;
}

/*
 * Measures audio files from the command line. ParseOptions turns the arguments into
 * TAnalyseOptions, TWalk expands the named paths into an ordered list of TJob, and PlacePictures
 * assigns spectrogram files when they are asked for. TRun starts worker threads that take jobs in
 * order and Measure each file: decoding, loudness, and an optional spectrum and spectrogram.
 * Results wait in a ring of slots at most FWindow jobs ahead of printing. The calling thread
 * prints the slots strictly in job order through TPrinter, adds album and all-files records, draws
 * a progress line on stderr and returns an exit status from the errors and checks.
 */
#include "app/AnalyseCommand.h"

#include "analysis/FileAnalysis.h"
#include "analysis/OctaveBands.h"
#include "analysis/Spectrogram.h"
#include "analysis/SpectrumAnalyser.h"
#include "app/CommandLine.h"
#include "display/SpectrogramImage.h"
#include "files/AudioDecoder.h"

#include <QGuiApplication>
#include <QSaveFile>

#include <sndfile.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

// The table form is the default; CSV and JSON are chosen by --csv and --json, never both.
enum class TOutput { Table, Csv, Json };
// None means no spectrum columns. Bands and Bins choose between the 1/3-octave levels and every
// transform bin.
enum class TSpectrum { None, Bands, Bins };

// After parsing, Tolerance is always set and Jobs is at least 1. An absent Target or MaxTruePeak
// means that part is not checked.
struct TAnalyseOptions {
    std::vector<std::string> Paths;
    bool Album = false;
    TOutput Output = TOutput::Table;
    std::optional<double> Target, Tolerance, MaxTruePeak;
    bool Quiet = false;
    unsigned Jobs = 0;
    bool Help = false;
    TSpectrum Spectrum = TSpectrum::None;
    std::string SpectrogramFolder;  // empty: no spectrograms
    bool Linear = false;
};

// A named check whose three values fill in only what the command line leaves unset.
struct TPreset {
    const char* Name;
    double Target, Tolerance, MaxTruePeak;
};

// EBU R128: -23 LUFS within 0.5 LU, true peak at most -1 dBTP. Podcasts (the large
// platforms' delivery rules): -16 LUFS within 1 LU, the same true peak.
constexpr TPreset kPresets[] = {{"ebu-r128", -23.0, 0.5, -1.0}, {"podcast", -16.0, 1.0, -1.0}};
// Used when neither --tolerance nor a preset gives a tolerance; it matters only with a target.
constexpr double kDefaultTolerance = 0.5;
constexpr unsigned kMaxChannels = 24;
// The long-term spectrum's and the spectrograms' transform, the analyser's default.
constexpr int kTransformSize = 8192;
// An 8192-point transform gives 8192 / 2 + 1 = 4097 bins, which is the number of bin columns in
// the header and in the help.
constexpr int kSpectrumBins = kTransformSize / 2 + 1;
// The spectrograms' pictures, in pixels.
constexpr int kPictureWidth = 1200, kPictureHeight = 600;

// hardware_concurrency may report 0 when it cannot tell, and at least one is used then.
unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// The help is built at run time because it includes the transform size, the bin count and this
// machine's core count.
std::string HelpText() {
    return "Usage: wavory analyse [options] PATH...\n"
           "\n"
           "Measures the loudness and peaks of audio files: each file named, and the audio files of\n"
           "each folder named and of its subfolders, in sorted order. Nothing is written into the\n"
           "files; no window, audio device or display is needed.\n"
           "\n"
           "Per file: integrated loudness, loudness range, the loudest momentary and short-term\n"
           "loudness (ITU-R BS.1770-4, EBU R128 and Tech 3342), true peak (4x oversampled) and sample\n"
           "peak, length, sample rate, channels, format, and the ReplayGain 2.0 gain (to -18 LUFS) and\n"
           "peak.\n"
           "\n"
           "Options:\n"
           "  --album               also measure the files of each folder together (an album,\n"
           "                        after its files) and all files together (at the end)\n"
           "  --csv                 comma-separated values, a header line, then one record a line\n"
           "  --json                a JSON array of records, one record a line\n"
           "  --target LUFS         mark each file pass or fail by its integrated loudness\n"
           "  --tolerance LU        how far from the target a file may be (default 0.5)\n"
           "  --max-true-peak DBTP  mark a file that peaks above this as failed\n"
           "  --check PRESET        ebu-r128: -23 LUFS within 0.5 LU, true peak at most -1 dBTP;\n"
           "                        podcast: -16 LUFS within 1 LU, true peak at most -1 dBTP\n"
           "                        (--target, --tolerance and --max-true-peak change a preset)\n"
           "  --spectrum[=bands|bins]\n"
           "                        add the long-term average spectrum of each file to its CSV or\n"
           "                        JSON record: the 31 1/3-octave bands (the default) or the " +
           std::to_string(kSpectrumBins) +
           "\n"
           "                        bins of the analyser's " +
           std::to_string(kTransformSize) +
           "-point transform\n"
           "  --spectrogram DIR     write a spectrogram of each file into DIR (made if missing) as\n"
           "                        DIR/PATH.png, PATH the file's path as named; a picture of that\n"
           "                        name from an earlier run is replaced\n"
           "  --linear              a linear frequency axis on the spectrograms (logarithmic by\n"
           "                        default)\n"
           "  -j, --jobs N          files measured at once (default: one per core, here " +
           std::to_string(Cores()) +
           ")\n"
           "  -q, --quiet           no progress line on the terminal\n"
           "  -h, --help            show this help and exit\n"
           "\n"
           "Without --csv or --json the records print as an aligned table: Gain and Peak are the\n"
           "ReplayGain gain and peak, and Check says pass, or FAIL with I (loudness off target) and\n"
           "TP (true peak too high).\n"
           "\n"
           "Fields of the CSV and JSON records, in this order. Numbers are numbers; a value that\n"
           "does not exist (the loudness of silence, a check not asked for) is empty in CSV and null\n"
           "in JSON.\n"
           "  kind                 \"file\"; with --album also \"album\" (the files of one folder)\n"
           "                       and \"all\" (every file measured)\n"
           "  path                 the file, or the album's folder; none for \"all\"\n"
           "  files                how many files the record measures\n"
           "  integrated_lufs      integrated loudness, LUFS\n"
           "  loudness_range_lu    loudness range, LU\n"
           "  max_momentary_lufs   loudest momentary loudness (400 ms), LUFS\n"
           "  max_short_term_lufs  loudest short-term loudness (3 s), LUFS\n"
           "  true_peak_dbtp       true peak of the loudest channel, dBTP\n"
           "  sample_peak_dbfs     sample peak of the loudest channel, dBFS\n"
           "  duration_s           length, seconds\n"
           "  sample_rate_hz       sample rate, Hz (files)\n"
           "  channels             channels (files)\n"
           "  format               container and encoding, such as \"FLAC 24-bit\" (files)\n"
           "  replaygain_gain_db   ReplayGain 2.0 gain to -18 LUFS, dB: a file's track gain, an\n"
           "                       album's album gain\n"
           "  replaygain_peak      ReplayGain peak: the true peak as an amplitude (1 is full scale)\n"
           "  check                \"pass\" or \"fail\" (files, when checked)\n"
           "  check_failures       why a file failed, reasons separated by \"; \"\n"
           "With --spectrum, after those (none for albums; a band above the file's Nyquist\n"
           "frequency or without signal has no level). Levels are of left and right together\n"
           "(mono: its channel; more channels: the first two) over the whole file, in dBFS as\n"
           "the analyser reads them (a sine reads its peak level):\n"
           "  band_20_hz, band_25_hz, band_31_5_hz ... band_20000_hz\n"
           "                       the 1/3-octave bands, named by their nominal frequencies\n"
           "With --spectrum=bins instead:\n"
           "  spectrum_bin_hz      the bins' spacing, Hz (the sample rate / " +
           std::to_string(kTransformSize) +
           ")\n"
           "  bin_0 ... bin_" +
           std::to_string(kSpectrumBins - 1) +
           "      the level of each bin, dBFS\n"
           "\n"
           "A file that cannot be read, is not audio or is truncated is named on standard error with\n"
           "the reason; the others are still measured. Progress shows on standard error when it is a\n"
           "terminal.\n"
           "\n"
           "Exit status: 0 when every file was measured (and passed, when checked), 1 when a file\n"
           "failed the check, 3 when a file could not be measured, 2 for a command line that cannot\n"
           "be followed.\n";
}

// --------------------------------------------------------------------------------------
// The command line.

std::optional<double> Number(const std::string& text) {
    // Empty text is not a number.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be used and the value must be finite, so "3x", "inf" and "nan" are
    // refused.
    if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

// False with `error` for arguments that cannot be followed.
bool ParseOptions(int argc, const char* const* argv, TAnalyseOptions& o, std::string& error) {
    // The preset is applied only after every argument is read, so an explicit --target,
    // --tolerance or --max-true-peak wins wherever it stands.
    std::optional<std::string> preset;
    bool csv = false, json = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Every argument after "--" is a path, even one that begins with a dash.
        if (arg == "--") {
            for (++i; i < argc; ++i) o.Paths.emplace_back(argv[i]);
            break;
        }
        // A lone "-" and any word that doesn't start with a dash are paths.
        if (arg.size() < 2 || arg[0] != '-') {
            o.Paths.push_back(arg);
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        // Long options may carry "=value", and -j may carry its number attached, as in -j4.
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) name = arg.substr(0, eq), value = arg.substr(eq + 1), hasValue = true;
        } else if (arg.size() > 2 && arg[1] == 'j') {
            name = "-j", value = arg.substr(2), hasValue = true;
        }
        const bool takesValue = name == "--target" || name == "--tolerance" || name == "--max-true-peak" ||
                                name == "--check" || name == "--jobs" || name == "-j" || name == "--spectrogram";
        // --spectrum takes its value only in the "=" form, so it never consumes the next argument,
        // and a bare --spectrum means bands.
        if (name == "--spectrum") {
            if (!hasValue || value == "bands") o.Spectrum = TSpectrum::Bands;
            else if (value == "bins") o.Spectrum = TSpectrum::Bins;
            else {
                error = "the spectrum is 'bands' or 'bins', not '" + value + "'";
                return false;
            }
            continue;
        }
        // A value-taking option without "=" consumes the next argument, even one that starts with
        // a dash.
        if (takesValue && !hasValue) {
            if (i + 1 >= argc) {
                error = "the option '" + name + "' needs a value";
                return false;
            }
            value = argv[++i];
        } else if (!takesValue && hasValue) {
            error = "the option '" + name + "' takes no value";
            return false;
        }
        // Parses the value into the given option. When the value isn't a number, it sets the error
        // and returns false so the caller can stop.
        const auto number = [&](std::optional<double>& into) {
            into = Number(value);
            if (!into) error = "'" + value + "' is not a number (" + name + ")";
            return into.has_value();
        };
        if (name == "-h" || name == "--help") {
            o.Help = true;
        } else if (name == "-q" || name == "--quiet") {
            o.Quiet = true;
        } else if (name == "--album") {
            o.Album = true;
        } else if (name == "--csv") {
            csv = true;
        } else if (name == "--json") {
            json = true;
        } else if (name == "--target") {
            if (!number(o.Target)) return false;
        } else if (name == "--tolerance") {
            if (!number(o.Tolerance)) return false;
            // Only the tolerance must be non-negative; the target and the true peak may have
            // either sign.
            if (*o.Tolerance < 0) {
                error = "the tolerance cannot be negative";
                return false;
            }
        } else if (name == "--max-true-peak") {
            if (!number(o.MaxTruePeak)) return false;
        } else if (name == "--check") {
            preset = value;
        } else if (name == "--spectrogram") {
            if (value.empty()) {
                error = "--spectrogram needs a folder";
                return false;
            }
            o.SpectrogramFolder = value;
        } else if (name == "--linear") {
            o.Linear = true;
        } else if (name == "-j" || name == "--jobs") {
            const std::optional<double> n = Number(value);
            // The job count must be a whole number from 1 to 1024, so "0" and "2.5" are refused.
            if (!n || *n < 1 || *n > 1024 || *n != std::floor(*n)) {
                error = "'" + value + "' is not a number of jobs from 1 to 1024";
                return false;
            }
            o.Jobs = static_cast<unsigned>(*n);
        } else {
            error = "unknown option '" + name + "'";
            return false;
        }
    }
    // With --help, parsing succeeds whatever else is wrong, even with no paths.
    if (o.Help) return true;
    if (csv && json) {
        error = "choose either --csv or --json";
        return false;
    }
    o.Output = csv ? TOutput::Csv : json ? TOutput::Json : TOutput::Table;
    // Spectrum columns exist only in CSV and JSON records.
    if (o.Spectrum != TSpectrum::None && o.Output == TOutput::Table) {
        error = "--spectrum adds to the records of --csv or --json";
        return false;
    }
    if (o.Linear && o.SpectrogramFolder.empty()) {
        error = "--linear is for --spectrogram";
        return false;
    }
    if (preset) {
        const TPreset* found = nullptr;
        for (const TPreset& p : kPresets)
            if (*preset == p.Name) found = &p;
        if (!found) {
            error = "there is no check '" + *preset + "' (ebu-r128 or podcast)";
            return false;
        }
        // Preset values fill only what is unset. For example, "--check podcast --target -14"
        // checks -14 LUFS within 1 LU and a true peak of at most -1 dBTP.
        if (!o.Target) o.Target = found->Target;
        if (!o.Tolerance) o.Tolerance = found->Tolerance;
        if (!o.MaxTruePeak) o.MaxTruePeak = found->MaxTruePeak;
    }
    // This runs before the default tolerance is filled in, so only a tolerance given on its own,
    // without any target, is refused.
    if (o.Tolerance && !o.Target) {
        error = "--tolerance needs --target or --check";
        return false;
    }
    if (!o.Tolerance) o.Tolerance = kDefaultTolerance;
    if (o.Paths.empty()) {
        error = "name at least one file or folder";
        return false;
    }
    // Unless -j is given, one job runs per core.
    if (o.Jobs == 0) o.Jobs = Cores();
    return true;
}

// --------------------------------------------------------------------------------------
// The files to measure.

struct TJob {
    // The path exactly as walked: the argument itself, or the argument joined with entry names.
    std::string Path;       // as it prints: relative where the argument was
    // Emit treats consecutive jobs with the same Folder as one album. For a named file this is the
    // textual parent of its path.
    std::string Folder;     // the album the file belongs to
    // The size from stat, used to weight progress and the time-left estimate; it is 0 for walk
    // errors.
    std::uint64_t Bytes = 0;
    // When this is non-empty, the job only reports the error, in its place among the others.
    std::string WalkError;  // the path could not be listed or does not exist
    std::string Picture;    // where its spectrogram goes, if one is wanted
};

std::string Lower(std::string s) {
    // Only ASCII letters are lowered; other bytes stay as they are.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The folder play list's order: without regard to case, then by bytes.
bool LessNoCase(const std::string& a, const std::string& b) {
    const std::string la = Lower(a), lb = Lower(b);
    // Names that are equal apart from case fall back to byte order, so the sort is strict and
    // repeatable, and "A.wav" comes before "a.wav".
    return la != lb ? la < lb : a < b;
}

std::string Join(const std::string& folder, const std::string& name) {
    // No slash is doubled for a folder named with a trailing one, so "music/" and "a.flac" give
    // "music/a.flac".
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string ParentOf(const std::string& path) {
    // The parent is taken from the text only: "a.wav" gives ".", "/a.wav" gives "/" and
    // "x/y/a.wav" gives "x/y".
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Appends jobs to the caller's vector in walk order. FSeen records folders by device and inode for
// the whole walk, across all arguments.
class TWalk {
public:
    explicit TWalk(std::vector<TJob>& jobs) : FJobs(jobs) {}

    // A file named is measured whatever its name; a folder gives its audio files, then
    // those of its subfolders, each level in sorted order.
    void Argument(const std::string& path) {
        struct stat st {};
        // stat follows links, so a link to a folder is walked as a folder.
        if (stat(path.c_str(), &st) != 0) {
            Error(path, errno == ENOENT ? "no such file or folder" : std::strerror(errno));
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            // Anything named that isn't a folder becomes a job, whatever its extension.
            FJobs.push_back({path, ParentOf(path), static_cast<std::uint64_t>(st.st_size), {}, {}});
            return;
        }
        const std::size_t before = FJobs.size();
        Folder(path, st);
        bool any = false;
        for (std::size_t i = before; i < FJobs.size(); ++i) any = any || FJobs[i].WalkError.empty();
        // The folder error is added only when the walk added no job at all. A folder that produced
        // only error jobs reports those instead.
        if (!any && FJobs.size() == before) Error(path, "the folder holds no audio files");
    }

private:
    void Error(const std::string& path, const std::string& why) { FJobs.push_back({path, ParentOf(path), 0, why, {}}); }

    void Folder(const std::string& path, const struct stat& self) {
        // A folder reached twice (through a link) is listed once.
        if (!FSeen.insert({self.st_dev, self.st_ino}).second) return;
        std::error_code ec;
        // The error_code overload reports failure in ec instead of throwing, so one unreadable
        // folder doesn't end the walk.
        fs::directory_iterator it(path, fs::directory_options::none, ec);
        if (ec) {
            Error(path, "the folder cannot be read (" + ec.message() + ")");
            return;
        }
        std::vector<std::pair<std::string, std::uint64_t>> files;
        std::vector<std::string> folders;
        // An error while iterating ends this listing early and keeps what was found so far.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Dot-named entries are skipped, files and folders alike.
            if (name.empty() || name[0] == '.') continue;
            const std::string full = Join(path, name);
            struct stat st {};
            if (stat(full.c_str(), &st) != 0) continue;  // a dangling link
            if (S_ISDIR(st.st_mode)) folders.push_back(name);
            else if (S_ISREG(st.st_mode) && IsAudioFileName(name)) files.emplace_back(name, st.st_size);
        }
        // A folder's own files become jobs before its subfolders are walked, so they are
        // consecutive and form one album.
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return LessNoCase(a.first, b.first); });
        std::sort(folders.begin(), folders.end(), LessNoCase);
        for (const auto& [name, bytes] : files) FJobs.push_back({Join(path, name), path, bytes, {}, {}});
        for (const std::string& name : folders) {
            const std::string full = Join(path, name);
            struct stat st {};
            // Each subfolder is stat-ed again for its device and inode. One that has gone since
            // the listing is skipped without an error.
            if (stat(full.c_str(), &st) == 0) Folder(full, st);
        }
    }

    std::vector<TJob>& FJobs;
    // Device and inode pairs of the folders already listed.
    std::set<std::pair<dev_t, ino_t>> FSeen;
};

// Where each file's spectrogram goes: the folder, then the file's path as named without
// its root and its "." and ".." steps, then ".png"; a name taken twice gets " (2)" and on.
void PlacePictures(std::vector<TJob>& jobs, const std::string& folder) {
    // Picture names are made unique across the whole run, in job order.
    std::set<std::string> taken;
    for (TJob& job : jobs) {
        if (!job.WalkError.empty()) continue;
        fs::path relative;
        for (const fs::path& part : fs::path(job.Path))
            if (part != "/" && part != "." && part != ".." && !part.empty()) relative /= part;
        const std::string base = (fs::path(folder) / relative).string();
        std::string name = base + ".png";
        for (int n = 2; !taken.insert(name).second; ++n) name = base + " (" + std::to_string(n) + ").png";
        job.Picture = name;
    }
}

// --------------------------------------------------------------------------------------
// Measuring one file.

struct TMeasured {
    // Set by the first step that fails; the later steps are then skipped.
    std::string Error;  // empty: measured
    std::string PictureError;  // the spectrogram could not be written
    // Both stay 0 when the file was not opened.
    std::uint32_t Rate = 0, Channels = 0;
    std::string Format;
    TProgrammeLoudness Loudness;
    // Filled only with --album, so that Emit can combine files into album and all-files loudness.
    std::unique_ptr<TLoudnessBlocks> Blocks;  // for albums
    // With --spectrum: the bands' or the bins' levels (dBFS) and the bins' spacing.
    std::vector<double> Spectrum;
    // The bin spacing in Hz, set only with --spectrum=bins.
    double BinHz = 0.0;
};

// What a worker is measuring, for the progress line.
struct TWorkerProgress {
    // Marks a worker between jobs.
    static constexpr std::size_t kIdle = static_cast<std::size_t>(-1);
    // Written by its worker and read by DrawProgress without the mutex. The counts are zeroed
    // before Job is stored with release, and DrawProgress loads Job with acquire.
    std::atomic<std::size_t> Job{kIdle};
    std::atomic<std::int64_t> FramesDone{0};
    std::atomic<std::int64_t> Frames{0};
    std::atomic<std::uint32_t> Rate{0};
};

// "WAV 24-bit", "FLAC 16-bit", "Ogg Vorbis 160 kbps", "MP3 320 kbps".
std::string FormatName(const TAudioFileFacts& facts) {
    // For MP3 the decoder's encoding text is shown on its own.
    if (facts.Format == MP3FormatCode) return facts.Encoding;
    const char* container = "";
    // libsndfile's type mask keeps the container bits of the format code and drops the subtype.
    switch (facts.Format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: container = "WAV"; break;
        case SF_FORMAT_RF64: container = "RF64"; break;
        case SF_FORMAT_W64: container = "W64"; break;
        case SF_FORMAT_AIFF: container = "AIFF"; break;
        case SF_FORMAT_CAF: container = "CAF"; break;
        case SF_FORMAT_OGG: container = "Ogg"; break;
        default: break;
    }
    // An unknown container, or an encoding that already starts with the container's name, gives
    // the encoding alone. Otherwise the container is put in front, so WAV and "24-bit" give "WAV
    // 24-bit".
    if (!*container || facts.Encoding.rfind(container, 0) == 0) return facts.Encoding;
    return std::string(container) + " " + facts.Encoding;
}

// Declared ahead of Measure, whose truncation message uses it.
std::string Clock(double seconds);

// Left and right of interleaved frames (mono: its one channel twice; more: the first two).
void SplitChannels(const float* frames, std::size_t n, unsigned channels, std::vector<float>& left,
                   std::vector<float>& right) {
    left.resize(n);
    right.resize(n);
    // Mono reads channel 0 for both sides. With more channels, left is channel 0, right is channel
    // 1 and the rest are ignored.
    const unsigned r = channels > 1 ? 1 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = frames[i * channels];
        right[i] = frames[i * channels + r];
    }
}

// The spectrogram of a whole file, a column per pixel of the picture, as a PNG.
std::string WriteSpectrogram(const TSpectrogram& spectrogram, const TAnalyseOptions& options, const TJob& job) {
    TSpectrogramScale scale;
    // The logarithmic axis starts at 20 Hz, because 0 Hz has no place on it; the linear axis
    // starts at 0.
    scale.Frequency.Logarithmic = !options.Linear;
    scale.Frequency.Low = options.Linear ? 0.0 : 20.0;
    scale.Frequency.High = 0.0;  // Nyquist
    const QImage image = RenderSpectrogram(spectrogram, scale, QSize(kPictureWidth, kPictureHeight), 1.0,
                                           QString::fromLocal8Bit(job.Path.c_str()));
    std::error_code ec;
    // Makes the picture's subfolders inside DIR. Its error is reported together with the save
    // below.
    fs::create_directories(fs::path(job.Picture).parent_path(), ec);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an earlier picture of that name in place.
    QSaveFile file(QString::fromLocal8Bit(job.Picture.c_str()));
    if (ec || !file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
        return "its spectrogram cannot be written to " + job.Picture + " (" +
               (ec ? ec.message() : file.errorString().toLocal8Bit().toStdString()) + ")";
    return {};
}

// Failures are returned in Error rather than thrown: walk errors, files that can't be opened, too
// many channels, read errors and truncation. Each later step runs only after the earlier ones
// passed.
TMeasured Measure(const TJob& job, const TAnalyseOptions& options, TWorkerProgress& progress) {
    TMeasured m;
    if (!job.WalkError.empty()) {
        m.Error = job.WalkError;
        return m;
    }
    std::string reason;
    const std::unique_ptr<TAudioDecoder> decoder = OpenAudioDecoder(job.Path, reason);
    if (!decoder) {
        m.Error = reason;
        return m;
    }
    const TAudioFileFacts& facts = decoder->Facts();
    // BS.1770 weighs up to 24 channels (22.2); the measurement's memory grows with them.
    if (facts.Channels > kMaxChannels) {
        m.Error = "it has " + std::to_string(facts.Channels) + " channels; loudness is measured for up to " +
                  std::to_string(kMaxChannels);
        return m;
    }
    m.Rate = facts.SampleRate;
    m.Channels = facts.Channels;
    m.Format = FormatName(facts);
    // Publishes the expected length and rate so that the progress line can count this file's share
    // while it is decoded.
    progress.Frames.store(facts.Frames, std::memory_order_relaxed);
    progress.Rate.store(facts.SampleRate, std::memory_order_relaxed);

    constexpr std::int64_t kChunk = 8192;
    // The buffer holds 8192 interleaved frames, which is 8192 × channels floats.
    std::vector<float> buffer(static_cast<std::size_t>(kChunk) * facts.Channels);
    TFileLoudness loudness(facts.SampleRate, facts.Channels);
    // The analyser's, for --spectrum and --spectrogram: fed left and right.
    std::unique_ptr<TThirdOctaveAnalyser> bands;
    std::unique_ptr<TSpectrumAnalyser> spectrum;
    std::unique_ptr<TSpectrogram> spectrogram;
    if (options.Spectrum == TSpectrum::Bands) {
        TOctaveSettings settings;
        settings.TimeConstant = 0.0;  // the mean since the start
        bands = std::make_unique<TThirdOctaveAnalyser>(facts.SampleRate, settings);
    } else if (options.Spectrum == TSpectrum::Bins) {
        TSpectrumSettings settings;
        settings.Size = kTransformSize;
        // Mean averaging over every transform gives the long-term average spectrum of the whole
        // file.
        settings.Averaging = TAveraging::Mean;
        spectrum = std::make_unique<TSpectrumAnalyser>(facts.SampleRate, settings);
    }
    if (!job.Picture.empty()) {
        // A column per pixel of the picture over the length the file announces.
        TSpectrogramSettings settings;
        settings.Size = kTransformSize;
        settings.Capacity = kPictureWidth;
        const std::int64_t length = std::max<std::int64_t>(facts.Frames, facts.AnnouncedFrames);
        // The step is the length divided by 1200, rounded up, so the file fills the picture's
        // width; for example, 3 minutes at 44.1 kHz is 7,938,000 frames, giving a step of 6615.
        // Without a known length there is one column per second.
        settings.Step = length > 0 ? static_cast<int>(std::max<std::int64_t>(1, (length + kPictureWidth - 1) / kPictureWidth))
                                   : static_cast<int>(facts.SampleRate);
        spectrogram = std::make_unique<TSpectrogram>(facts.SampleRate, settings);
    }
    std::vector<float> left, right;
    std::int64_t frames = 0;
    for (;;) {
        // A negative count is a read error and 0 is the end of the file.
        const std::int64_t n = decoder->Read(buffer.data(), kChunk);
        if (n < 0) {
            m.Error = "it cannot be read on " + decoder->Error();
            return m;
        }
        if (n == 0) break;
        loudness.AddFrames(buffer.data(), static_cast<std::size_t>(n));
        // The channels are split only when an analyser needs left and right.
        if (bands || spectrum || spectrogram) {
            SplitChannels(buffer.data(), static_cast<std::size_t>(n), facts.Channels, left, right);
            if (bands) bands->AddFrames(left.data(), right.data(), left.size());
            if (spectrum) spectrum->AddFrames(left.data(), right.data(), left.size());
            if (spectrogram) spectrogram->AddFrames(left.data(), right.data(), left.size());
        }
        frames += n;
        progress.FramesDone.store(frames, std::memory_order_relaxed);
    }
    // An MP3's length is a guess unless its Info tag announces it; its last frame may
    // come out short of the count.
    const bool mp3 = facts.Format == MP3FormatCode;
    // For MP3 only a length announced in the header is trusted, and it may fall short by up to one
    // MP3 frame of 1152 samples. Other formats are compared with the larger of the two lengths.
    const std::int64_t announced = mp3 ? facts.AnnouncedFrames : std::max(facts.Frames, facts.AnnouncedFrames);
    // For example, a WAV that announces 1,000,000 frames but yields 900,000 is reported as
    // truncated, and none of its results are kept.
    if (announced > 0 && frames < announced - (mp3 ? 1152 : 0)) {
        m.Error = "it is truncated: it ends after " + Clock(double(frames) / facts.SampleRate) + " of the " +
                  Clock(double(announced) / facts.SampleRate) + " its header announces";
        return m;
    }
    m.Loudness = loudness.Result();
    if (options.Album) m.Blocks = std::make_unique<TLoudnessBlocks>(loudness.Blocks());
    if (bands) {
        const TBandsData data = bands->Data();
        for (int b = 0; b < kThirdOctaveBands; ++b)
            m.Spectrum.push_back(data.Available[b] ? data.Level[b] : kSpectrumFloorDb);
    }
    if (spectrum) {
        m.BinHz = spectrum->BinHz();
        for (int b = 0; b < spectrum->Bins(); ++b) {
            // Left and right powers are averaged before conversion to dB, giving the level of both
            // together. Zero power becomes the floor.
            const double power = (spectrum->Power(0)[b] + spectrum->Power(1)[b]) / 2.0;
            m.Spectrum.push_back(power > 0.0 ? 10.0 * std::log10(power) : kSpectrumFloorDb);
        }
    }
    // The picture is written only after a successful measurement. Its failure is kept apart from
    // Error, so the file's record still prints.
    if (spectrogram) m.PictureError = WriteSpectrogram(*spectrogram, options, job);
    return m;
}

// --------------------------------------------------------------------------------------
// Output.

std::string Fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// "3:25.40", "1:02:03.50".
std::string Clock(double seconds) {
    // Negative and NaN seconds print as 0:00.00.
    if (!(seconds >= 0)) seconds = 0;
    // Rounding to hundredths first keeps the carries right: 59.996 s becomes 6000 centiseconds and
    // prints "1:00.00".
    const auto centi = static_cast<long long>(std::llround(seconds * 100.0));
    const long long h = centi / 360000, m = centi / 6000 % 60, s = centi / 100 % 60, c = centi % 100;
    char text[64];
    if (h > 0) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", h, m, s, c);
    else std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", m, s, c);
    return text;
}

// One line of output: a file, an album or all files.
struct TRecord {
    const char* Kind = "file";
    const std::string* Path = nullptr;  // none for all files
    std::size_t Files = 1;
    TProgrammeLoudness Loudness;
    std::uint32_t Rate = 0, Channels = 0;  // 0: not a file
    std::string Format;
    bool Checked = false;
    bool LoudnessFailed = false, PeakFailed = false;
    std::string Failures;
    // With --spectrum, files only.
    const std::vector<double>* Spectrum = nullptr;
    double BinHz = 0.0;
};

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Valid UTF-8 goes through; a byte of a name in another encoding becomes U+FFFD.
            const int length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            // A sequence cut off by the end of the string is refused.
            bool valid = length > 0 && i + length <= s.size() && c < 0xF5;
            // Each following byte must be a continuation byte of the form 10xxxxxx.
            for (int k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (valid) {
                out.append(s, i, static_cast<std::size_t>(length));
                i += static_cast<std::size_t>(length);
            } else {
                // Each refused byte becomes one U+FFFD, and the scan goes on at the next byte.
                out += "\\ufffd";
                ++i;
            }
        }
    }
    return out + "\"";
}

std::string CsvString(const std::string& s) {
    // Fields with commas, quotes or line breaks are quoted with inner quotes doubled, so a"b
    // becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Fixed for the whole run: the output form, the column names and whether a check column exists.
// For JSON, the count of records written so far decides where the separating commas go.
class TPrinter {
public:
    TPrinter(TOutput output, bool checked, TSpectrum spectrum) : FOutput(output), FChecked(checked), FSpectrum(spectrum) {
        for (const char* name : kFields) FNames.emplace_back(name);
        if (spectrum == TSpectrum::Bands) {
            for (const TThirdOctaveBand& band : ThirdOctaveBands()) {
                // Nominal frequencies use one decimal only when they are fractional, with the dot
                // turned into an underscore: 31.5 gives band_31_5_hz and 1000 gives band_1000_hz.
                std::string hz = Fixed(band.Nominal, band.Nominal == std::floor(band.Nominal) ? 0 : 1);
                std::replace(hz.begin(), hz.end(), '.', '_');
                FNames.push_back("band_" + hz + "_hz");
            }
        } else if (spectrum == TSpectrum::Bins) {
            FNames.emplace_back("spectrum_bin_hz");
            for (int b = 0; b < kSpectrumBins; ++b) FNames.push_back("bin_" + std::to_string(b));
        }
    }

    std::string Header() const {
        switch (FOutput) {
            case TOutput::Csv: {
                std::string line;
                for (const std::string& name : FNames) line += (line.empty() ? "" : ",") + name;
                return line + "\n";
            }
            // For JSON, the header opens the array, Line adds the records and Footer closes the
            // array.
            case TOutput::Json: return "[\n";
            case TOutput::Table: break;
        }
        char line[256];
        // The widths match those of Table, so the heading lines up with the records.
        std::snprintf(line, sizeof line, "%7s %5s %7s %7s %6s %6s %10s %6s %2s  %-20s %6s %6s%s  %s\n", "LUFS", "LRA",
                      "Max M", "Max S", "dBTP", "dBFS", "Length", "Rate", "Ch", "Format", "Gain", "Peak",
                      FChecked ? "  Check    " : "", "File");
        return line;
    }

    // An empty array closes as "]" on the line after "["; after records, the last record's line is
    // ended first, since Json ends a record without a newline.
    std::string Footer() const { return FOutput == TOutput::Json ? (FRecords ? "\n]\n" : "]\n") : ""; }

    std::string Line(const TRecord& r) {
        switch (FOutput) {
            case TOutput::Csv: return Csv(r);
            case TOutput::Json: return Json(r);
            case TOutput::Table: return Table(r);
        }
        return {};
    }

private:
    // The order of the record fields, shared by the CSV header, the JSON keys and Values.
    static constexpr const char* kFields[] = {
        "kind", "path", "files", "integrated_lufs", "loudness_range_lu", "max_momentary_lufs",
        "max_short_term_lufs", "true_peak_dbtp", "sample_peak_dbfs", "duration_s", "sample_rate_hz", "channels",
        "format", "replaygain_gain_db", "replaygain_peak", "check", "check_failures"};

    // The values of the fields in their order: numbers as text, strings quoted by `quote`,
    // absent values as `none`.
    template <typename TQuote>
    std::vector<std::string> Values(const TRecord& r, TQuote quote, const std::string& none) const {
        const TProgrammeLoudness& l = r.Loudness;
        // Non-finite values, such as the loudness of silence, print as the absent marker.
        const auto number = [&](double v, int decimals) { return std::isfinite(v) ? Fixed(v, decimals) : none; };
        // Only file records carry a rate, so album and all-files records leave rate, channels and
        // format absent.
        const bool file = r.Rate != 0;
        std::vector<std::string> values = {quote(r.Kind),
                r.Path ? quote(*r.Path) : none,
                std::to_string(r.Files),
                number(l.Integrated, 2),
                number(l.Range, 2),
                number(l.MaxMomentary, 2),
                number(l.MaxShortTerm, 2),
                number(l.TruePeak, 2),
                number(l.SamplePeak, 2),
                Fixed(l.Seconds, 3),
                file ? std::to_string(r.Rate) : none,
                file ? std::to_string(r.Channels) : none,
                file ? quote(r.Format) : none,
                number(ReplayGain(l.Integrated), 2),
                Fixed(l.TruePeakAmplitude, 6),
                r.Checked ? quote(r.LoudnessFailed || r.PeakFailed ? "fail" : "pass") : none,
                r.Checked ? quote(r.Failures) : none};
        // A level at the analyser's floor is no level: nothing was there.
        const auto level = [&](double db) { return db > kSpectrumFloorDb ? Fixed(db, 2) : none; };
        // The bins form starts with the spacing, so the count below covers only the bin or band
        // columns.
        if (FSpectrum == TSpectrum::Bins) values.push_back(r.Spectrum ? Fixed(r.BinHz, 6) : none);
        // All names after the base fields are spectrum columns, filled from the record's levels in
        // order. They are absent past the record's count and absent entirely for records without a
        // spectrum, such as albums.
        const std::size_t count = FNames.size() - values.size();
        for (std::size_t i = 0; i < count; ++i)
            values.push_back(r.Spectrum && i < r.Spectrum->size() ? level((*r.Spectrum)[i]) : none);
        return values;
    }

    std::string Csv(const TRecord& r) const {
        std::string line;
        // In CSV an absent value is an empty field.
        for (const std::string& v : Values(r, CsvString, "")) line += (line.empty() ? "" : ",") + v;
        return line + "\n";
    }

    std::string Json(const TRecord& r) {
        const std::vector<std::string> values = Values(r, JsonString, "null");
        // The first record opens with "{"; each later one first ends the previous line with a
        // comma.
        std::string line = FRecords++ ? ",\n{" : "{";
        for (std::size_t i = 0; i < values.size(); ++i)
            line += std::string(i ? ", " : "") + "\"" + FNames[i] + "\": " + values[i];
        return line + "}";
    }

    std::string Table(const TRecord& r) const {
        const TProgrammeLoudness& l = r.Loudness;
        // A non-finite value prints "-inf" when it is minus infinity (such as the peak of silence)
        // and empty otherwise.
        const auto db = [](double v) { return std::isfinite(v) ? Fixed(v, 1) : std::string(v < 0 ? "-inf" : ""); };
        const double gain = ReplayGain(l.Integrated);
        // Positive and zero gains get an explicit plus sign.
        const std::string gainText = std::isfinite(gain) ? (gain >= 0 ? "+" : "") + Fixed(gain, 1) : "";
        // The format is cut to the 20 characters of its column.
        std::string format = r.Format.size() > 20 ? r.Format.substr(0, 20) : r.Format;
        std::string check;
        if (r.Checked) {
            check = !r.LoudnessFailed && !r.PeakFailed ? "pass"
                                                       : std::string("FAIL") + (r.LoudnessFailed ? " I" : "") +
                                                             (r.PeakFailed ? " TP" : "");
        }
        std::string name;
        if (r.Path) name = *r.Path;
        // Albums are named by their folder with a file count. The all-files record has no path and
        // gets a name of its own.
        if (std::strcmp(r.Kind, "album") == 0) name += "  (album of " + std::to_string(r.Files) + " files)";
        else if (std::strcmp(r.Kind, "all") == 0) name = "(all " + std::to_string(r.Files) + " files)";
        // Control bytes in names become '?', so a name doesn't break the table's lines or move the
        // terminal cursor.
        for (char& c : name)
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        char line[512];
        std::snprintf(line, sizeof line, "%7s %5s %7s %7s %6s %6s %10s %6s %2s  %-20s %6s %6s", db(l.Integrated).c_str(),
                      Fixed(l.Range, 1).c_str(), db(l.MaxMomentary).c_str(), db(l.MaxShortTerm).c_str(),
                      db(l.TruePeak).c_str(), db(l.SamplePeak).c_str(), Clock(l.Seconds).c_str(),
                      r.Rate ? std::to_string(r.Rate).c_str() : "", r.Rate ? std::to_string(r.Channels).c_str() : "",
                      format.c_str(), gainText.c_str(), Fixed(l.TruePeakAmplitude, 4).c_str());
        std::string out = line;
        if (FChecked) {
            char cell[32];
            // The check cell is padded to 9 characters, matching the "Check" heading.
            std::snprintf(cell, sizeof cell, "  %-9s", check.c_str());
            out += cell;
        }
        return out + "  " + name + "\n";
    }

    TOutput FOutput;
    bool FChecked;
    TSpectrum FSpectrum;
    std::vector<std::string> FNames;
    std::size_t FRecords = 0;
};

// --------------------------------------------------------------------------------------
// Progress on the terminal.

class TProgress {
public:
    // TRun shows it only when not quiet and when stderr is a terminal.
    explicit TProgress(bool shown) : FShown(shown) {}
    bool Shown() const { return FShown; }

    void Draw(const std::string& text) {
        if (!FShown) return;
        winsize ws {};
        // The terminal width is read from stderr, or 80 when unknown. The text is cut to one byte
        // less than the width to keep it on one row.
        std::size_t width = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
        std::string line = text;
        if (line.size() >= width) line.resize(width - 1);
        // A carriage return and an erase to end of line draw over the previous progress text.
        std::fputs(("\r\033[K" + line).c_str(), stderr);
        std::fflush(stderr);
        FDrawn = true;
    }
    void Clear() {
        // Does nothing when nothing is drawn, so it can be called before every write.
        if (!FShown || !FDrawn) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        FDrawn = false;
    }

private:
    bool FShown;
    bool FDrawn = false;
};

// --------------------------------------------------------------------------------------
// The run: workers measure, the calling thread prints in order.

class TRun {
public:
    // The jobs are taken by value and held const, so workers read them without locking.
    TRun(const TAnalyseOptions& options, std::vector<TJob> jobs)
        : FOptions(options),
          FJobs(std::move(jobs)),
          // Results wait for the earlier files only this far ahead: memory stays bounded
          // however many files there are.
          FWindow(4 * static_cast<std::size_t>(options.Jobs) + 4),
          FSlots(FWindow),
          FProgress(options.Jobs),
          FPrinter(options.Output, options.Target || options.MaxTruePeak, options.Spectrum),
          FProgressLine(!options.Quiet && isatty(STDERR_FILENO)) {
        for (const TJob& j : FJobs) FTotalBytes += j.Bytes;
    }

    int Execute() {
        FStart = TClock::now();
        Write(FPrinter.Header());
        std::vector<std::thread> workers;
        // There are no more workers than jobs, but at least one even when there are no jobs; that
        // worker then returns at once.
        const std::size_t count = std::min<std::size_t>(FOptions.Jobs, std::max<std::size_t>(FJobs.size(), 1));
        for (std::size_t w = 0; w < count; ++w) workers.emplace_back([this, w] { Work(FProgress[w]); });
        std::unique_lock lock(FMutex);
        while (FPrinted < FJobs.size()) {
            // Wakes when the next result in order is ready, or every 200 ms to redraw the progress
            // line.
            FResultReady.wait_for(lock, std::chrono::milliseconds(200), [this] { return FSlots[FPrinted % FWindow].Ready; });
            while (FPrinted < FJobs.size() && FSlots[FPrinted % FWindow].Ready) {
                // The slot is moved out and reset before the lock is released, so a worker can
                // refill it with the job FWindow further on as soon as FPrinted advances.
                TSlot slot = std::move(FSlots[FPrinted % FWindow]);
                FSlots[FPrinted % FWindow] = TSlot{};
                const std::size_t index = FPrinted++;
                // Printing happens outside the lock, so workers aren't held up by output. Only
                // this thread touches the printer and the counts of Emit.
                lock.unlock();
                // Advancing FPrinted may let a waiting worker take another job.
                FWorkWanted.notify_all();
                Emit(index, slot.Measured);
                lock.lock();
            }
            lock.unlock();
            DrawProgress();
            lock.lock();
        }
        lock.unlock();
        // Every job is printed, so the workers only need to see that FNext has passed the end.
        for (std::thread& t : workers) t.join();
        FProgressLine.Clear();
        // The all-files record follows every file and album record and comes before the JSON
        // footer.
        if (FOptions.Album && FAll.Files() > 0) {
            TRecord all;
            all.Kind = "all";
            all.Files = FAll.Files();
            all.Loudness = FAll.Result();
            Write(FPrinter.Line(all));
        }
        Write(FPrinter.Footer());
        // --quiet hides the summary of failed checks, but error counts always go to stderr.
        if (!FOptions.Quiet && Checking()) {
            if (FFailed > 0)
                std::fprintf(stderr, "wavory: %zu of %zu files failed the check\n", FFailed, FMeasuredFiles);
        }
        if (FErrors > 0)
            std::fprintf(stderr, "wavory: %zu %s could not be measured\n", FErrors, FErrors == 1 ? "file" : "files");
        if (FPictureErrors > 0)
            std::fprintf(stderr, "wavory: %zu %s could not be written\n", FPictureErrors,
                         FPictureErrors == 1 ? "spectrogram" : "spectrograms");
        // Files that could not be measured and pictures that could not be written outrank failed
        // checks in the exit status.
        if (FErrors > 0 || FPictureErrors > 0) return kAnalyseFileErrors;
        return FFailed > 0 ? kAnalyseCheckFailed : 0;
    }

private:
    struct TSlot {
        bool Ready = false;
        TMeasured Measured;
    };

    bool Checking() const { return FOptions.Target || FOptions.MaxTruePeak; }

    void Work(TWorkerProgress& progress) {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(FMutex);
                // A worker waits while it is FWindow jobs ahead of printing, and returns once
                // every job has been handed out.
                FWorkWanted.wait(lock, [this] { return FNext >= FJobs.size() || FNext < FPrinted + FWindow; });
                if (FNext >= FJobs.size()) return;
                index = FNext++;
            }
            // The counts are zeroed before the job index is published, so the progress line
            // doesn't mix this file with the previous one's counts.
            progress.FramesDone.store(0, std::memory_order_relaxed);
            progress.Frames.store(0, std::memory_order_relaxed);
            progress.Job.store(index, std::memory_order_release);
            TMeasured measured = Measure(FJobs[index], FOptions, progress);
            progress.Job.store(TWorkerProgress::kIdle, std::memory_order_release);
            {
                std::lock_guard lock(FMutex);
                FDoneFiles += 1;
                FDoneBytes += FJobs[index].Bytes;
                // Failed files add no audio time to the real-time rate.
                FDoneSeconds += measured.Error.empty() ? measured.Loudness.Seconds : 0.0;
                // Results are stored even when they carry errors, so that printing reaches every
                // index in order.
                FSlots[index % FWindow] = TSlot{true, std::move(measured)};
            }
            // The notify comes after unlocking; the printer's 200 ms timeout also wakes it if the
            // notify is missed.
            FResultReady.notify_one();
        }
    }

    void Write(const std::string& text) {
        // Writes the text to stdout after clearing the progress line, since both may share one
        // terminal, and flushes so that each record appears as soon as it is printed.
        if (text.empty()) return;
        FProgressLine.Clear();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    void Emit(std::size_t index, TMeasured& m) {
        const TJob& job = FJobs[index];
        if (!m.Error.empty()) {
            FProgressLine.Clear();
            // stdout is flushed before the error message, so records and errors keep their job
            // order when both go to the same place.
            std::fflush(stdout);
            std::fprintf(stderr, "wavory: %s: %s\n", job.Path.c_str(), m.Error.c_str());
            ++FErrors;
        } else {
            ++FMeasuredFiles;
            TRecord r;
            // The record points into the job and the measurement, both of which outlive this call.
            r.Path = &job.Path;
            r.Loudness = m.Loudness;
            r.Rate = m.Rate;
            r.Channels = m.Channels;
            r.Format = m.Format;
            if (FOptions.Spectrum != TSpectrum::None) {
                r.Spectrum = &m.Spectrum;
                r.BinHz = m.BinHz;
            }
            Check(r);
            if (r.LoudnessFailed || r.PeakFailed) ++FFailed;
            Write(FPrinter.Line(r));
            if (!m.PictureError.empty()) {
                FProgressLine.Clear();
                std::fprintf(stderr, "wavory: %s: %s\n", job.Path.c_str(), m.PictureError.c_str());
                ++FPictureErrors;
            }
            // Only measured files join the album and all-files loudness. A failed file still
            // counts as the end of its folder below.
            if (FOptions.Album && m.Blocks) {
                FAlbum.Add(m.Loudness, *m.Blocks);
                FAll.Add(m.Loudness, *m.Blocks);
            }
        }
        // An album ends with the last file of its folder.
        if (FOptions.Album && (index + 1 == FJobs.size() || FJobs[index + 1].Folder != job.Folder)) {
            // Because a folder's jobs are consecutive, comparing with the next job's folder finds
            // the album's end. A folder whose files all failed prints no album.
            if (FAlbum.Files() > 0) {
                TRecord album;
                album.Kind = "album";
                album.Path = &job.Folder;
                album.Files = FAlbum.Files();
                album.Loudness = FAlbum.Result();
                Write(FPrinter.Line(album));
            }
            // Starts the next folder's album from empty.
            FAlbum = TAlbumLoudness{};
        }
    }

    void Check(TRecord& r) const {
        if (!FOptions.Target && !FOptions.MaxTruePeak) return;
        r.Checked = true;
        const TProgrammeLoudness& l = r.Loudness;
        if (FOptions.Target) {
            const double target = *FOptions.Target, tolerance = *FOptions.Tolerance;
            // With a target set, silence always fails, since it has no integrated loudness.
            if (!std::isfinite(l.Integrated)) {
                r.LoudnessFailed = true;
                r.Failures = "no integrated loudness (silence), not " + Fixed(target, 1) + " LUFS";
            } else if (std::fabs(l.Integrated - target) > tolerance + 1e-9) {
                r.LoudnessFailed = true;
                r.Failures = "integrated loudness " + Fixed(l.Integrated, 1) + " LUFS, not " + Fixed(target, 1) +
                             " within " + Fixed(tolerance, 1) + " LU";
            }
        }
        // A peak above the maximum fails and an equal one passes. A minus-infinity peak from
        // silence passes.
        if (FOptions.MaxTruePeak && l.TruePeak > *FOptions.MaxTruePeak) {
            r.PeakFailed = true;
            // When both checks fail, the reasons are joined with "; ".
            r.Failures += std::string(r.Failures.empty() ? "" : "; ") + "true peak " + Fixed(l.TruePeak, 1) +
                          " dBTP, above " + Fixed(*FOptions.MaxTruePeak, 1) + " dBTP";
        }
    }

    void DrawProgress() {
        if (!FProgressLine.Shown()) return;
        const TClock::time_point now = TClock::now();
        // Ten times a second is enough for the eye, however fast short files go.
        if (now - FLastDrawn < std::chrono::milliseconds(100)) return;
        FLastDrawn = now;
        const double elapsed = std::chrono::duration<double>(now - FStart).count();
        std::size_t doneFiles, waitedFor;
        double doneBytes, doneSeconds;
        {
            // Takes a consistent snapshot of the totals under the lock; the busy workers are read
            // afterwards from their atomics.
            std::lock_guard lock(FMutex);
            doneFiles = FDoneFiles;
            doneBytes = static_cast<double>(FDoneBytes);
            doneSeconds = FDoneSeconds;
            waitedFor = FPrinted;
        }
        // The file the output waits for is the one named.
        std::size_t current = TWorkerProgress::kIdle;
        // Adds the partial progress of files still being measured, and remembers the lowest job
        // index in work as the file to name.
        for (std::size_t w = 0; w < FProgress.size(); ++w) {
            const TWorkerProgress& p = FProgress[w];
            const std::size_t job = p.Job.load(std::memory_order_acquire);
            if (job == TWorkerProgress::kIdle) continue;
            current = std::min(current, job);
            const std::int64_t frames = p.Frames.load(std::memory_order_relaxed);
            const std::int64_t done = p.FramesDone.load(std::memory_order_relaxed);
            const std::uint32_t rate = p.Rate.load(std::memory_order_relaxed);
            // A file's bytes count in proportion to the frames decoded, capped at its full size if
            // decoding runs past the announced length.
            if (frames > 0) doneBytes += static_cast<double>(FJobs[job].Bytes) * std::min(1.0, double(done) / double(frames));
            if (rate > 0) doneSeconds += double(done) / rate;
        }
        std::string text = std::to_string(doneFiles) + "/" + std::to_string(FJobs.size()) + " files";
        // The rates and the time left appear only after 0.2 s of running.
        if (elapsed > 0.2) {
            text += ", " + Fixed(double(doneFiles) / elapsed, 1) + " files/s (" + Fixed(doneSeconds / elapsed, 0) +
                    "x real time)";
            if (doneBytes > 0 && FTotalBytes > 0) {
                // The time left extrapolates from bytes: 30 s for 100 MB of 400 MB leaves 90 s.
                // That prints as "1:30", with the hundredths cut off.
                const double left = elapsed * (static_cast<double>(FTotalBytes) - doneBytes) / doneBytes;
                const std::string clock = Clock(std::max(0.0, left));
                text += ", " + clock.substr(0, clock.find('.')) + " left";
            }
        }
        // Between two files no worker holds one: the next the output waits for is named.
        if (current == TWorkerProgress::kIdle && waitedFor < FJobs.size()) current = waitedFor;
        if (current != TWorkerProgress::kIdle) text += ": " + FJobs[current].Path;
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        FProgressLine.Draw(text);
    }

    // Refers to the caller's options, which must outlive the run.
    const TAnalyseOptions& FOptions;
    const std::vector<TJob> FJobs;
    const std::size_t FWindow;
    std::uint64_t FTotalBytes = 0;

    std::mutex FMutex;
    std::condition_variable FResultReady, FWorkWanted;
    std::vector<TSlot> FSlots;
    // FNext is the next job to hand out and FPrinted the next job to print; FNext − FPrinted never
    // exceeds FWindow.
    std::size_t FNext = 0, FPrinted = 0;
    std::size_t FDoneFiles = 0;
    std::uint64_t FDoneBytes = 0;
    double FDoneSeconds = 0.0;
    std::vector<TWorkerProgress> FProgress;

    TPrinter FPrinter;
    TProgress FProgressLine;
    TClock::time_point FStart, FLastDrawn;
    // FAlbum collects the current folder's files and FAll every measured file; both are used only
    // with --album.
    TAlbumLoudness FAlbum, FAll;
    std::size_t FErrors = 0, FPictureErrors = 0, FFailed = 0, FMeasuredFiles = 0;
};

}  // namespace

int RunAnalyseCommand(int argc, const char* const* argv) {
    TAnalyseOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "wavory analyse: %s\nTry 'wavory analyse --help' for more information.\n", error.c_str());
        // Usage errors go to stderr with a pointer to --help, and nothing is measured.
        return kUsageExitCode;
    }
    if (options.Help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    std::vector<TJob> jobs;
    TWalk walk(jobs);
    // Every argument is walked before any measuring starts, so the job count and total bytes are
    // known for the progress line.
    for (const std::string& path : options.Paths) walk.Argument(path);
    // Pictures are drawn offscreen: no display is needed.
    std::unique_ptr<QGuiApplication> pictures;
    if (!options.SpectrogramFolder.empty()) {
        std::error_code ec;
        fs::create_directories(options.SpectrogramFolder, ec);
        // When a file already has the folder's name, no folder exists afterwards, and that case is
        // refused as well.
        if (ec || !fs::is_directory(options.SpectrogramFolder)) {
            std::fprintf(stderr, "wavory analyse: the folder '%s' cannot be made (%s)\n",
                         options.SpectrogramFolder.c_str(), ec ? ec.message().c_str() : "a file has that name");
            return kUsageExitCode;
        }
        // Jobs that carry walk errors get no picture name.
        PlacePictures(jobs, options.SpectrogramFolder);
        // The platform must be set before the QGuiApplication is made, so pictures render without
        // a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt's notes on its platform (no runtime folder and the like) are no concern of this output.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "wavory: %s\n", text.toLocal8Bit().constData());
        });
        // QGuiApplication keeps references to argc and argv, so they are static and outlive it.
        static int argc0 = 1;
        static char name[] = "wavory";
        static char* argv0[] = {name, nullptr};
        // Made only for spectrograms and held until the run has drawn and saved every picture.
        pictures = std::make_unique<QGuiApplication>(argc0, argv0);
    }
    TRun run(options, std::move(jobs));
    return run.Execute();
}

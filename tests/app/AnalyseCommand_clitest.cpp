// `wavory analyse` run as a user runs it, with no display: the EBU's loudness and
// true-peak test signals read right, the records keep their fields, errors name the
// file and leave the others measured, the check sets the exit status, the files come in
// sorted order with folders walked, and progress shows on a terminal only.
#include "support/TestAudio.h"

#include <QImage>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A scratch folder of its own for each test and each captured run. mkdtemp makes it under the
// system's temporary path, and the destructor removes it with everything in it.
class TTempDir {
public:
    TTempDir() {
        std::string pattern = (fs::temp_directory_path() / "wavory-analyse.XXXXXX").string();
        // mkdtemp replaces the six X's in the buffer itself, so the pattern must be a writable
        // string (hence data()); the path it returns becomes FPath.
        FPath = mkdtemp(pattern.data());
    }
    ~TTempDir() {
        // The error_code overload keeps remove_all from throwing in a destructor; a folder that
        // cannot be removed is left behind silently.
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    // Joins with a plain slash and creates nothing, so dir / "album/tone.wav" names a file in a
    // subfolder that must already exist before anything is written there.
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// The whole file as raw bytes. A file that cannot be opened reads as an empty string, because the
// failed stream's iterator equals the end at once.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Code is the exit status, or -1 when the child did not exit normally (for example, killed by a
// signal); Out and Err are its captured standard output and standard error.
struct TRun {
    int Code = -1;
    std::string Out, Err;
};

// The program, without a display (a window would fail for want of an X server), in `cwd`.
std::vector<std::string> ChildArguments(const std::vector<std::string>& args) {
    // argv[0] is the program's path, which execv also uses as the file to run, followed by the
    // subcommand and then the test's own arguments in their given order.
    std::vector<std::string> all{WAVORY_EXECUTABLE, "analyse"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Runs only in a forked child and never returns. Code 126 means the working folder could not be
// entered, and 127 means exec failed, so a test sees these as exit codes. _exit skips the atexit
// handlers and stdio buffers copied from the parent.
[[noreturn]] void ExecWavory(const std::vector<std::string>& args, const std::string& cwd) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // With DISPLAY and WAYLAND_DISPLAY unset and the platform pinned to xcb, any attempt to open a
    // window fails instead of finding a display.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> all = ChildArguments(args);
    std::vector<char*> argv;
    // a.data() gives the non-const char* that execv wants; the strings live in `all`, which
    // outlives the exec call.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Forks the program with standard output and standard error sent to two files in a temporary
// folder, waits for it, then reads both. Files, unlike pipes, have no buffer that could fill and
// stall the child while the parent only waits. The folder is removed on return, after reading.
TRun Analyse(const std::vector<std::string>& args, const std::string& cwd) {
    TTempDir out;
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened in the child after the fork, so the parent's descriptors stay untouched; O_TRUNC
        // starts each capture empty.
        const int o = open((out / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open((out / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        ExecWavory(args, cwd);
    }
    int status = 0;
    // Blocks until the child ends, with no time limit.
    waitpid(pid, &status, 0);
    TRun run;
    // WEXITSTATUS means something only when WIFEXITED holds, so any other ending becomes -1, a
    // code that no test expects.
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadAll(out / "out");
    run.Err = ReadAll(out / "err");
    return run;
}

// getline splits on newlines, and a final newline adds no empty line: "a\nb\n" gives two lines,
// and an empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The fields of a CSV line; a quoted field may hold commas and doubled quotes.
std::vector<std::string> Split(const std::string& line) {
    // Starts with one empty cell, so an empty line is one empty field and "a,,b" is three fields
    // with an empty middle. Trace: `"a,b",c` gives [a,b] and [c], because the comma falls inside
    // the quotes.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Only inside a quoted field does a pair of quotes stand for one quote: `"say ""hi"""`
        // reads as say "hi". Outside quotes, each quote mark only toggles quoting.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') cells.back() += '"', ++i;
        else if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) cells.emplace_back();
        else cells.back() += c;
    }
    return cells;
}

// CSV records (no field of these fixtures is quoted) by the header's field names.
std::vector<std::map<std::string, std::string>> Records(const std::string& csv) {
    // The first line is the header. Each later line becomes a map from header name to cell. A row
    // whose cell count differs is reported as a failure but still kept, with as many fields as
    // both counts allow. Text with no lines gives no records.
    const std::vector<std::string> lines = Lines(csv);
    std::vector<std::map<std::string, std::string>> records;
    if (lines.empty()) return records;
    const std::vector<std::string> names = Split(lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = Split(lines[i]);
        EXPECT_EQ(cells.size(), names.size()) << lines[i];
        std::map<std::string, std::string>& r = records.emplace_back();
        for (std::size_t k = 0; k < names.size() && k < cells.size(); ++k) r[names[k]] = cells[k];
    }
    return records;
}

double Value(const std::map<std::string, std::string>& record, const std::string& field) {
    const auto it = record.find(field);
    // A missing or empty field reads as NaN, which the tests take as "no value". Anything else
    // goes through std::stod, which throws on text that does not begin with a number.
    return it == record.end() || it->second.empty() ? NAN : std::stod(it->second);
}

// One stretch of the test signal: its length in seconds and the sine's peak level.
struct TSegment {
    double seconds;
    double dbfs;  // peak level of the 1 kHz sine in each channel
};

// A stereo 1 kHz sine through the segments, as the meter's tests build the EBU signals.
std::vector<double> Sine(const std::vector<TSegment>& segments, int rate) {
    // Interleaved stereo with the same sample in both channels. The amplitude is 10^(dbfs/20), so
    // -20 gives 0.1. Each segment's length is rounded to whole frames: 20.1 s at 48000 Hz is
    // 964800 frames.
    std::vector<double> x;
    double phase = 0.0;
    for (const TSegment& s : segments) {
        const double a = std::pow(10.0, s.dbfs / 20.0);
        for (long n = std::lround(s.seconds * rate); n > 0; --n) {
            x.push_back(a * std::sin(phase));
            x.push_back(a * std::sin(phase));
            // The phase carries over from one segment to the next, so a level change does not
            // restart the wave. It steps 2π·1000/rate per frame (48 frames per cycle at 48 kHz),
            // and fmod keeps it below 2π so it stays small over long files.
            phase = std::fmod(phase + 2.0 * std::numbers::pi * 1000.0 / rate, 2.0 * std::numbers::pi);
        }
    }
    return x;
}

// libsndfile format codes combine a container with a sample encoding: 32-bit float WAV, 16-bit PCM
// WAV, and 24-bit FLAC.
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kFlac24 = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;

// Returns the first output line that holds the path as a whole field between two commas, or an
// empty string when no line does.
std::string CsvLineFor(const std::string& out, const std::string& path) {
    for (const std::string& line : Lines(out))
        if (line.find("," + path + ",") != std::string::npos) return line;
    return {};
}

}  // namespace

// EBU Tech 3341 cases 1 to 5 (integrated loudness within 0.1 LU) and Tech 3342 cases 1
// to 4 (loudness range within 1 LU), in several rates and formats, and the true-peak
// signal of the meter's test: a quarter-rate sine whose samples all sit at -6.02 dBFS
// while the wave between them reaches -3.01 dBTP.
TEST(AnalyseCommand, EbuTestSignalsReadWithinTheirTolerances) {
    TTempDir dir;
    // NAN in integrated or range marks a value this case does not check; rate and format choose
    // how the file is written.
    struct TCase {
        const char* file;
        std::vector<TSegment> signal;
        int rate, format;
        double integrated, range;  // NAN: not checked
    };
    // In 3342-1 the two halves differ by 10 dB (-20, then -30), and the expected loudness range is
    // 10 LU; in 3342-3, a 20 dB step expects 20 LU.
    const TCase cases[] = {
        {"3341-1.wav", {{20, -23}}, 48000, kWavFloat, -23.0, NAN},
        {"3341-2.flac", {{20, -33}}, 44100, kFlac24, -33.0, NAN},
        {"3341-3.flac", {{10, -36}, {60, -23}, {10, -36}}, 48000, kFlac24, -23.0, NAN},
        {"3341-4.flac", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, 44100, kFlac24, -23.0, NAN},
        {"3341-5.wav", {{20, -26}, {20.1, -20}, {20, -26}}, 48000, kWav16, -23.0, NAN},
        {"3342-1.flac", {{20, -20}, {20, -30}}, 48000, kFlac24, NAN, 10.0},
        {"3342-2.wav", {{20, -20}, {20, -15}}, 44100, kWav16, NAN, 5.0},
        {"3342-3.flac", {{20, -40}, {20, -20}}, 48000, kFlac24, NAN, 20.0},
        {"3342-4.flac", {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 48000, kFlac24, NAN, 15.0},
    };
    // ASSERT stops the test at the first fixture that cannot be written, before the program runs
    // on a partial folder.
    for (const TCase& c : cases) ASSERT_TRUE(WriteSoundFile(dir / c.file, c.rate, 2, c.format, Sine(c.signal, c.rate)));
    std::vector<double> peak;
    // Two seconds at a quarter of 48 kHz: v = 0.5·√2·sin(π/2·n + π/4) gives 0.5, 0.5, -0.5, -0.5,
    // … for n = 0, 1, 2, 3. Every sample's magnitude is therefore 0.5 (-6.02 dBFS), while the sine
    // itself peaks at 0.7071 (-3.01 dB).
    for (long n = 0; n < 2 * 48000; ++n) {
        const double v = 0.5 * std::numbers::sqrt2 * std::sin(std::numbers::pi / 2 * n + std::numbers::pi / 4);
        peak.insert(peak.end(), {v, v});
    }
    ASSERT_TRUE(WriteSoundFile(dir / "true-peak.wav", 48000, 2, kWavFloat, peak));

    // One run over ".", so every path comes out as "./name". Standard error must be empty, since
    // no progress is shown when it is not a terminal.
    const TRun run = Analyse({"--csv", "."}, dir.Path());
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    std::map<std::string, std::map<std::string, std::string>> byPath;
    for (const auto& r : Records(run.Out)) byPath[r.at("path")] = r;
    // A path reported twice would collapse in the map and a missing one would shrink it, so the
    // count checks that each of the nine cases and the true-peak file appears exactly once.
    ASSERT_EQ(byPath.size(), std::size(cases) + 1) << run.Out;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        const auto& r = byPath.at(std::string("./") + c.file);
        if (!std::isnan(c.integrated)) {
            EXPECT_NEAR(Value(r, "integrated_lufs"), c.integrated, 0.1);
        }
        if (!std::isnan(c.range)) {
            EXPECT_NEAR(Value(r, "loudness_range_lu"), c.range, 1.0);
        }
        // The rate is read back as a double and compared with the integer the case wrote.
        EXPECT_EQ(Value(r, "sample_rate_hz"), c.rate);
    }
    const auto& p = byPath.at("./true-peak.wav");
    // The true peak gets a 0.2 dB tolerance, against 0.01 for the sample peak, which is exactly
    // 0.5 in every sample.
    EXPECT_NEAR(Value(p, "true_peak_dbtp"), -3.01, 0.2);
    EXPECT_NEAR(Value(p, "sample_peak_dbfs"), -6.02, 0.01);
}

// The fields in their documented order in CSV and JSON, numbers as numbers, absent
// values empty or null; the table's columns line up under their headings.
TEST(AnalyseCommand, RecordsKeepTheirFieldsInEveryFormat) {
    TTempDir dir;
    fs::create_directory(dir / "album");
    // Tone: 3 s at -20 dBFS, stereo, 44.1 kHz; silence: 1 s of zeros, mono, 48 kHz, 16-bit FLAC,
    // so the two files differ in every descriptive field.
    ASSERT_TRUE(WriteSoundFile(dir / "album/tone.wav", 44100, 2, kWav16, Sine({{3, -20}}, 44100)));
    ASSERT_TRUE(WriteSoundFile(dir / "album/silence.flac", 48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                               std::vector<double>(48000, 0.0)));
    // The header in the order that both CSV and JSON must keep.
    const std::string fields =
        "kind,path,files,integrated_lufs,loudness_range_lu,max_momentary_lufs,max_short_term_lufs,true_peak_dbtp,"
        "sample_peak_dbfs,duration_s,sample_rate_hz,channels,format,replaygain_gain_db,replaygain_peak,check,"
        "check_failures";

    // With --album the CSV holds the header, the two files in sorted order (silence first), the
    // album's record and the total "all" record.
    const TRun csv = Analyse({"--csv", "--album", "album"}, dir.Path());
    ASSERT_EQ(csv.Code, 0) << csv.Err;
    const std::vector<std::string> lines = Lines(csv.Out);
    ASSERT_EQ(lines.size(), 5u) << csv.Out;
    EXPECT_EQ(lines[0], fields);
    // The silent file: integrated loudness, maximum momentary and short-term loudness, true peak,
    // sample peak and ReplayGain gain are all empty, the loudness range is 0.00, and the
    // ReplayGain peak is 0.000000.
    EXPECT_EQ(lines[1], "file,album/silence.flac,1,,0.00,,,,,1.000,48000,1,FLAC 16-bit,,0.000000,,");
    // near20 accepts -19.90 to -20.09 and gain accepts 1.90 to 2.09. peak is 0.1 followed by five
    // more digits, as in 0.100000 for the tone's 0.1 amplitude.
    const std::string near20 = "-(19\\.9\\d|20\\.0\\d)", gain = "(1\\.9\\d|2\\.0\\d)", peak = "0\\.1\\d{5}";
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("file,album/tone.wav,1," + near20 + ",0\\.00," + near20 + "," +
                                                      near20 + "," + near20 + "," + near20 +
                                                      ",3\\.000,44100,2,WAV 16-bit," + gain + "," + peak + ",,")))
        << lines[2];
    // The summary rows' duration is 4.000, the 3 s plus 1 s of the two files. Their rate, channels
    // and format fields are empty, and ".*" spans the loudness fields before them.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("album,album,2," + near20 + ",.*,4\\.000,,,," + gain + "," + peak + ",,")))
        << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("all,,2," + near20 + ",.*,4\\.000,,,," + gain + "," + peak + ",,")))
        << lines[4];

    // Six lines: the opening bracket, four records on one line each, and the closing bracket.
    const TRun json = Analyse({"--json", "--album", "album"}, dir.Path());
    ASSERT_EQ(json.Code, 0) << json.Err;
    const std::vector<std::string> records = Lines(json.Out);
    ASSERT_EQ(records.size(), 6u) << json.Out;
    EXPECT_EQ(records.front(), "[");
    EXPECT_EQ(records.back(), "]");
    // A key, then null, a number, or a string without quotes, then ", " or "}". Joining the keys
    // of each record must reproduce the CSV header. Any value outside these forms drops its key
    // from the match, so the comparison fails.
    const std::regex field("\"([a-z_]+)\": (null|-?\\d+(\\.\\d+)?|\"[^\"]*\")(, |\\})");
    for (std::size_t i = 1; i + 1 < records.size(); ++i) {
        std::string names;
        for (auto it = std::sregex_iterator(records[i].begin(), records[i].end(), field); it != std::sregex_iterator(); ++it)
            names += (names.empty() ? "" : ",") + (*it)[1].str();
        EXPECT_EQ(names, fields) << records[i];
        // i + 2 < size holds for every record but the last, so only the last may lack a trailing
        // comma.
        EXPECT_EQ(records[i].back() == ',', i + 2 < records.size()) << records[i];
    }
    // records[1] is the silent file; its absent values must be JSON null, not empty strings.
    EXPECT_NE(records[1].find("\"integrated_lufs\": null"), std::string::npos) << records[1];
    EXPECT_NE(records[1].find("\"replaygain_gain_db\": null"), std::string::npos) << records[1];
    EXPECT_NE(records[2].find("\"channels\": 2, \"format\": \"WAV 16-bit\""), std::string::npos) << records[2];

    // The table: each value right under the end of its heading, the file last.
    const TRun table = Analyse({"album"}, dir.Path());
    // With no format option the table has a heading row and one row per file, and no album rows
    // because --album is not given.
    ASSERT_EQ(table.Code, 0) << table.Err;
    const std::vector<std::string> rows = Lines(table.Out);
    ASSERT_EQ(rows.size(), 3u) << table.Out;
    const std::size_t file = rows[0].find("File");
    for (const char* heading : {"LUFS", "dBTP", "Rate"}) {
        // end is one past the heading's last character. The value's last character must fill that
        // column and a space must follow, so values are right-aligned under their headings.
        const std::size_t end = rows[0].find(heading) + std::strlen(heading);
        EXPECT_NE(rows[2][end - 1], ' ') << heading << "\n" << table.Out;
        EXPECT_EQ(rows[2][end], ' ') << heading << "\n" << table.Out;
    }
    // File is the last column, so everything from its heading's column to the end of the row is
    // the path.
    EXPECT_EQ(rows[1].substr(file), "album/silence.flac");
    EXPECT_EQ(rows[2].substr(file), "album/tone.wav");
}

// Unreadable, not audio, cut short: each named on standard error with its reason, the
// others measured, the exit status says so, and no file was changed.
TEST(AnalyseCommand, ErrorsNameTheFileAndReasonAndTheOthersAreStillMeasured) {
    TTempDir dir;
    ASSERT_TRUE(WriteSoundFile(dir / "a-good.wav", 44100, 2, kWav16, Sine({{2, -20}}, 44100)));
    ASSERT_TRUE(WriteSoundFile(dir / "cut.wav", 44100, 2, kWav16, Sine({{4, -20}}, 44100)));
    ASSERT_TRUE(WriteSoundFile(dir / "cut.flac", 44100, 2, kFlac24, Sine({{4, -20}}, 44100)));
    // Halving each file's byte size cuts the audio while the header still announces the full
    // length. For the WAV this leaves 0:02.00 of the 0:04.00; for the FLAC only the start of the
    // message is checked.
    for (const char* name : {"cut.wav", "cut.flac"}) fs::resize_file(dir / name, fs::file_size(dir / name) / 2);
    std::ofstream(dir / "notes.wav") << "not a sound\n";
    std::ofstream(dir / "z-empty.mp3");
    ASSERT_TRUE(WriteSoundFile(dir / "z-last.wav", 44100, 2, kWav16, Sine({{1, -30}}, 44100)));
    std::map<std::string, std::string> before;
    // A snapshot of every file's bytes, so any change the program makes shows up afterwards.
    for (const auto& e : fs::directory_iterator(dir.Path())) before[e.path().string()] = ReadAll(e.path().string());

    // gone.wav does not exist. Exit status 3 is expected, and only the two readable files produce
    // records, in sorted order.
    const TRun run = Analyse({"--csv", ".", "gone.wav"}, dir.Path());
    EXPECT_EQ(run.Code, 3);
    const auto records = Records(run.Out);
    ASSERT_EQ(records.size(), 2u) << run.Out;
    EXPECT_EQ(records[0].at("path"), "./a-good.wav");
    EXPECT_EQ(records[1].at("path"), "./z-last.wav");
    const std::vector<std::string> errors = Lines(run.Err);
    // Expected line starts, in order: the folder's files sorted, then the missing named path, then
    // the count of five. The reason for the empty .mp3 is not checked.
    const std::vector<std::string> expected = {
        "wavory: ./cut.flac: it is truncated: it ends after ",
        "wavory: ./cut.wav: it is truncated: it ends after 0:02.00 of the 0:04.00 its header announces",
        "wavory: ./notes.wav: it is not an audio file",
        "wavory: ./z-empty.mp3: ",
        "wavory: gone.wav: no such file or folder",
        "wavory: 5 files could not be measured",
    };
    ASSERT_EQ(errors.size(), expected.size()) << run.Err;
    // rfind(x, 0) == 0 tests whether the line starts with x.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(errors[i].rfind(expected[i], 0), 0u) << errors[i];

    for (const auto& [path, content] : before) EXPECT_EQ(ReadAll(path), content) << path;
    EXPECT_EQ(fs::file_size(dir / "z-empty.mp3"), 0u);
    // Six entries, the same as before the run: nothing new was written beside the files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 6);
}

// --check and --target/--max-true-peak: each file passes or fails, and the exit status says whether any failed.
TEST(AnalyseCommand, TheCheckMarksEachFileAndSetsTheExitStatus) {
    TTempDir dir;
    ASSERT_TRUE(WriteSoundFile(dir / "r128.wav", 48000, 2, kWav16, Sine({{5, -23}}, 48000)));
    ASSERT_TRUE(WriteSoundFile(dir / "podcast.wav", 48000, 2, kWav16, Sine({{5, -16}}, 48000)));
    std::vector<double> clicky = Sine({{5, -23}}, 48000);
    // Indices 48000 and 48001 are the left and right samples of frame 24000, half a second in.
    // Float WAV keeps 0.97 as it is, and 20·log10(0.97) ≈ -0.26, which is the "-0.3 dBTP" in the
    // cases below.
    clicky[48000] = clicky[48001] = 0.97;  // one sample near full scale
    ASSERT_TRUE(WriteSoundFile(dir / "clicky.wav", 48000, 2, kWavFloat, clicky));

    struct TCase {
        std::vector<std::string> args;
        int code;
        // One letter per record, in the order the files are given.
        std::string checks;  // per file in order: p pass, f fail
        std::string failure; // part of the first failing file's reasons
    };
    // With --target -16, r128.wav at -23 is 7.0 LU off, so it passes within 7.1 and fails within
    // 6.9. With --max-true-peak -20, podcast.wav's -16 dBFS sine exceeds the limit while r128's
    // -23 stays under it.
    const TCase cases[] = {
        {{"--check", "ebu-r128", "r128.wav"}, 0, "p", ""},
        {{"--check", "podcast", "r128.wav", "podcast.wav"}, 1, "fp", "integrated loudness -23.0 LUFS, not -16.0 within 1.0 LU"},
        {{"--check", "ebu-r128", "clicky.wav"}, 1, "f", "true peak -0.3 dBTP, above -1.0 dBTP"},
        {{"--check", "ebu-r128", "--max-true-peak", "0", "clicky.wav"}, 0, "p", ""},
        {{"--target", "-16", "--tolerance", "7.1", "r128.wav", "podcast.wav"}, 0, "pp", ""},
        {{"--target", "-16", "--tolerance", "6.9", "r128.wav", "podcast.wav"}, 1, "fp", "not -16.0 within 6.9 LU"},
        {{"--max-true-peak", "-20", "r128.wav", "podcast.wav"}, 1, "pf", "true peak -16.0 dBTP, above -20.0 dBTP"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = c.args;
        // --csv goes first, so every case's records can be read by name.
        args.insert(args.begin(), "--csv");
        SCOPED_TRACE(::testing::PrintToString(args));
        const TRun run = Analyse(args, dir.Path());
        EXPECT_EQ(run.Code, c.code) << run.Err;
        const auto records = Records(run.Out);
        ASSERT_EQ(records.size(), c.checks.size()) << run.Out;
        bool firstFailure = true;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].at("check"), c.checks[i] == 'p' ? "pass" : "fail");
            if (c.checks[i] == 'p') {
                EXPECT_EQ(records[i].at("check_failures"), "");
            }
            // Only the first failing record's reasons are compared with the case's failure text.
            if (c.checks[i] == 'f' && firstFailure) {
                EXPECT_NE(records[i].at("check_failures").find(c.failure), std::string::npos) << records[i].at("check_failures");
                firstFailure = false;
            }
        }
        // The summary on standard error appears exactly when the exit status is 1.
        EXPECT_EQ(run.Err.find("failed the check") != std::string::npos, c.code == 1) << run.Err;
    }
    // Each misuse must exit 2 with nothing on standard output and the hint on standard error. The
    // empty list is a run with no arguments at all.
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"--check", "broadcast", "r128.wav"}, {"--tolerance", "1", "r128.wav"}, {"--target", "loud", "r128.wav"},
             {"--csv", "--json", "r128.wav"}, {"--bogus", "r128.wav"}, {}}) {
        const TRun run = Analyse(wrong, dir.Path());
        EXPECT_EQ(run.Code, 2) << ::testing::PrintToString(wrong);
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(run.Err.find("Try 'wavory analyse --help'"), std::string::npos) << run.Err;
    }
    const TRun help = Analyse({"--help"}, dir.Path());
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("Usage: wavory analyse [options] PATH..."), std::string::npos);
}

// The manual page tells of every option, field and exit status the help names.
TEST(AnalyseCommand, TheManualPageNamesWhatTheHelpNames) {
    TTempDir dir;
    const TRun help = Analyse({"--help"}, dir.Path());
    ASSERT_EQ(help.Code, 0);
    std::string page = ReadAll(WAVORY_ANALYSE_MANUAL);
    ASSERT_FALSE(page.empty());
    // The manual page's roff source writes a hyphen as "\-"; replacing every one lets option names
    // match the help's plain text.
    for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
    // option: two spaces, then "-x, --long" or just "--long". field: two spaces, a lowercase name,
    // at least two spaces, then text.
    const std::regex option(R"(^  (-[a-z]), (--[a-z-]+)|^  (--[a-z-]+))"), field(R"(^  ([a-z][a-z0-9_]+)  +\S)");
    int options = 0, fields = 0;
    bool inFields = false;
    std::istringstream lines(help.Out);
    for (std::string line; std::getline(lines, line);) {
        // Field names count only after the heading that starts the help's field list; option lines
        // are tested first, so they are never taken for fields.
        inFields = inFields || line.rfind("Fields of the CSV and JSON records", 0) == 0;
        std::smatch m;
        if (std::regex_search(line, m, option)) {
            for (int g = 1; g <= 3; ++g) {
                if (!m[g].matched) continue;
                EXPECT_NE(page.find(m[g].str()), std::string::npos) << m[g].str();
            }
            ++options;
        } else if (inFields && std::regex_search(line, m, field)) {
            // The page must set each field name in bold on a line of its own.
            EXPECT_NE(page.find(".B " + m[1].str() + "\n"), std::string::npos) << m[1].str();
            ++fields;
        }
    }
    EXPECT_GE(options, 12);
    EXPECT_GE(fields, 18);
    // The statuses as the help lists them: "0 when ..., 1 when ..., 3 when ..., 2 for ...".
    const std::size_t exit = help.Out.find("Exit status:");
    ASSERT_NE(exit, std::string::npos);
    // The page's statuses are searched from its EXIT STATUS section on.
    const std::string statuses = page.substr(page.find(".SH EXIT STATUS"));
    for (const char* code : {"0", "1", "2", "3"}) {
        EXPECT_NE(help.Out.find(std::string(" ") + code + (code[0] == '2' ? " for" : " when"), exit), std::string::npos);
        EXPECT_NE(statuses.find(std::string(".B ") + code + "\n"), std::string::npos) << code;
    }
}

// Folders walked depth first, each level's audio files in sorted order (case aside)
// before its subfolders, other files and hidden ones left out; the order holds though
// the later files, shorter, are done first; albums follow their folder's files.
TEST(AnalyseCommand, FilesInSortedOrderFoldersWalkedAudioFilesOnly) {
    TTempDir dir;
    // Live and live differ only in case, and .cache is hidden, so its contents must be skipped.
    for (const char* folder : {"music", "music/Live", "music/live", "music/.cache"}) fs::create_directory(dir / folder);
    // a, B, c sort the same in either case. c.mp3.wav counts as audio by its last extension. 01,
    // 02, 10 sort as text.
    const std::vector<std::string> expected = {"music/a.flac", "music/B.wav", "music/c.mp3.wav", "music/Live/01.wav",
                                               "music/Live/02.aiff", "music/Live/10.wav", "music/live/x.wav"};
    // Lengths 8, 4, 2, 1, 0.5, 0.25 and 0.125 s: each file is half as long as the one before, so
    // later files finish first when measured side by side.
    double seconds = 8;
    for (const std::string& name : expected) {
        const int format = name.ends_with(".flac") ? kFlac24 : name.ends_with(".aiff") ? SF_FORMAT_AIFF | SF_FORMAT_PCM_16 : kWav16;
        ASSERT_TRUE(WriteSoundFile(dir / name, 44100, 2, format, Sine({{seconds, -20}}, 44100))) << name;
        seconds /= 2;
    }
    // Non-audio files and a hidden file, which must produce no records.
    std::ofstream(dir / "music/cover.jpg") << "jpeg";
    std::ofstream(dir / "music/notes.txt") << "text";
    ASSERT_TRUE(WriteSoundFile(dir / "music/.hidden.wav", 44100, 2, kWav16, Sine({{1, -20}}, 44100)));
    ASSERT_TRUE(WriteSoundFile(dir / "music/.cache/d.wav", 44100, 2, kWav16, Sine({{1, -20}}, 44100)));

    // -j 3 lets several files be measured at once, yet the records must still come out in order.
    const TRun run = Analyse({"--csv", "--album", "-j", "3", "music"}, dir.Path());
    ASSERT_EQ(run.Code, 0) << run.Err;
    std::vector<std::string> order;
    for (const auto& r : Records(run.Out)) order.push_back(r.at("kind") + " " + r.at("path") + " " + r.at("files"));
    // Each folder's files come first, then its album record with its file count, then its
    // subfolders. The total "all" record has an empty path, hence the two spaces.
    const std::vector<std::string> wanted = {
        "file music/a.flac 1",      "file music/B.wav 1",       "file music/c.mp3.wav 1", "album music 3",
        "file music/Live/01.wav 1", "file music/Live/02.aiff 1", "file music/Live/10.wav 1", "album music/Live 3",
        "file music/live/x.wav 1",  "album music/live 1",        "all  7"};
    EXPECT_EQ(order, wanted) << run.Out;

    // A file named is measured whatever its name says; a folder without audio is an error.
    fs::create_directory(dir / "empty");
    // The copy's unknown extension does not matter once the file is named on the command line. The
    // empty folder is an error, and exit status 3 follows with a singular "1 file".
    fs::copy_file(dir / "music/B.wav", dir / "music/B.sound");
    const TRun named = Analyse({"--csv", "music/B.sound", "empty"}, dir.Path());
    EXPECT_EQ(named.Code, 3);
    EXPECT_FALSE(CsvLineFor(named.Out, "music/B.sound").empty()) << named.Out;
    EXPECT_EQ(named.Err, "wavory: empty: the folder holds no audio files\nwavory: 1 file could not be measured\n");
}

// Progress goes to a terminal (files done, rate, time left, the file), never into the
// output, and not with --quiet.
TEST(AnalyseCommand, ProgressShowsOnATerminalOnly) {
    TTempDir dir;
    // Twenty minutes to measure, one at a time: long enough for a rate on any machine.
    ASSERT_TRUE(WriteSoundFile(dir / "one.wav", 44100, 2, kWav16, Sine({{150, -20}}, 44100)));
    const std::vector<std::string> names = {"one.wav", "two.wav", "three.wav", "four.wav",
                                            "five.wav", "six.wav", "seven.wav", "eight.wav"};
    for (std::size_t i = 1; i < names.size(); ++i) fs::create_hard_link(dir / "one.wav", dir / names[i]);
    for (const bool quiet : {false, true}) {
        int terminal = -1;
        // forkpty gives the child a terminal for all its standard streams; standard output is then
        // sent to a file, so only standard error reaches the terminal read here.
        const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int o = open((dir / (quiet ? "quiet.csv" : "out.csv")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, STDOUT_FILENO);
            std::vector<std::string> args{"--csv", "-j", "1"};
            args.insert(args.end(), names.begin(), names.end());
            if (quiet) args.push_back("--quiet");
            ExecWavory(args, dir.Path());
        }
        std::string shown;
        char buffer[4096];
        // Reads until read returns 0 or -1; on Linux, reading a pty's master once the child has
        // closed it fails, which ends the loop.
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        close(terminal);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string out = ReadAll(dir / (quiet ? "quiet.csv" : "out.csv"));
        // The header plus eight records, and no progress text mixed into them.
        EXPECT_EQ(Lines(out).size(), 9u) << out;
        EXPECT_EQ(out.find("/8 files"), std::string::npos);
        if (quiet) {
            EXPECT_EQ(shown, "");
        } else {
            // A line such as "3/8 files, 2.0 files/s (300x real time), 0:02 left: four.wav"
            // matches this pattern.
            EXPECT_TRUE(std::regex_search(shown, std::regex("[0-7]/8 files, [0-9.]+ files/s \\(\\d+x real time\\), "
                                                            "\\d+:\\d\\d left: [a-z]+\\.wav")))
                << shown;
            // A carriage return followed by the terminal code that erases to the end of the line.
            EXPECT_NE(shown.find("\r\033[K"), std::string::npos);  // and cleared at the end
        }
    }
}

// --spectrum: the 1/3-octave bands, or the analyser's bins, of the whole file in each
// record; a sine reads its level in its band or bin and far less elsewhere, bands
// beyond the file's Nyquist frequency have no level.
TEST(AnalyseCommand, LongTermSpectrumInBandsOrBins) {
    TTempDir dir;
    // 186·44100/8192 ≈ 1001.3 Hz, exactly the centre of bin 186 in an 8192-point transform at 44.1
    // kHz, so the tone's level falls into one bin.
    const double onBin = 186 * 44100.0 / 8192;  // 1001.3 Hz, a bin's centre
    std::vector<double> tone;
    for (long n = 0; n < 3 * 44100; ++n) {
        // Amplitude 0.1 is -20 dB, the level expected in the 1 kHz band and in bin 186.
        const double v = 0.1 * std::sin(2 * std::numbers::pi * onBin * n / 44100);
        tone.insert(tone.end(), {v, v});
    }
    ASSERT_TRUE(WriteSoundFile(dir / "tone.wav", 44100, 2, kWavFloat, tone));
    // One second of mono silence at 32 kHz: no band has a level, and bands above its 16 kHz
    // Nyquist frequency have none whatever the signal.
    ASSERT_TRUE(WriteSoundFile(dir / "low.wav", 32000, 1, kWav16, std::vector<double>(32000, 0.0)));

    const TRun bands = Analyse({"--csv", "--spectrum", "tone.wav", "low.wav"}, dir.Path());
    ASSERT_EQ(bands.Code, 0) << bands.Err;
    const std::string header = Lines(bands.Out)[0];
    // The band fields come right after check_failures, from 20 Hz up, with 31.5 Hz written as
    // 31_5.
    EXPECT_NE(header.find(",check_failures,band_20_hz,band_25_hz,band_31_5_hz,band_40_hz,"), std::string::npos) << header;
    EXPECT_TRUE(header.ends_with(",band_12500_hz,band_16000_hz,band_20000_hz")) << header;
    const auto records = Records(bands.Out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NEAR(Value(records[0], "band_1000_hz"), -20.0, 0.3);
    for (const char* other : {"band_100_hz", "band_500_hz", "band_2000_hz", "band_10000_hz"})
        EXPECT_LT(Value(records[0], other), -40.0) << other;
    EXPECT_TRUE(std::isnan(Value(records[1], "band_1000_hz")));   // silence
    EXPECT_TRUE(std::isnan(Value(records[1], "band_20000_hz")));  // beyond 16 kHz

    const TRun bins = Analyse({"--json", "--spectrum=bins", "tone.wav"}, dir.Path());
    ASSERT_EQ(bins.Code, 0) << bins.Err;
    const std::string record = Lines(bins.Out).at(1);
    // 44100/8192 = 5.383301 Hz per bin, printed with six decimals.
    EXPECT_NE(record.find("\"check_failures\": null, \"spectrum_bin_hz\": 5.383301, \"bin_0\": "), std::string::npos);
    // Bins 0 to 4096 are the 8192/2 + 1 bins from 0 Hz to Nyquist, so bin_4097 must be absent.
    EXPECT_NE(record.find("\"bin_4096\": "), std::string::npos);
    EXPECT_EQ(record.find("\"bin_4097\""), std::string::npos);
    std::smatch level;
    ASSERT_TRUE(std::regex_search(record, level, std::regex("\"bin_186\": (-?[0-9.]+)")));
    EXPECT_NEAR(std::stod(level[1]), -20.0, 0.1);
    // Bin 1000 is about 5383 Hz, far from the tone, so it must be null or below -100.
    ASSERT_TRUE(std::regex_search(record, level, std::regex("\"bin_1000\": (-?[0-9.]+|null)")));
    EXPECT_TRUE(level[1] == "null" || std::stod(level[1]) < -100) << level[1];

    // --spectrum without --csv or --json is refused as misuse, with exit status 2.
    const TRun table = Analyse({"--spectrum", "tone.wav"}, dir.Path());
    EXPECT_EQ(table.Code, 2);
}

// --spectrogram DIR: a PNG per file named after its path, drawn without a display,
// the tone high up on the logarithmic axis and low on the linear one; nothing else
// is written beside the files.
TEST(AnalyseCommand, SpectrogramPicturePerFile) {
    TTempDir dir;
    fs::create_directory(dir / "in");
    ASSERT_TRUE(WriteSoundFile(dir / "in/tone.wav", 44100, 2, kWav16, Sine({{4, -10}}, 44100)));
    // Each run writes into its own output folder, "log" or "linear", under the working folder;
    // --linear selects the linear frequency axis.
    for (const bool linear : {false, true}) {
        std::vector<std::string> args{"-q", "--spectrogram", linear ? "linear" : "log", "in"};
        if (linear) args.push_back("--linear");
        const TRun run = Analyse(args, dir.Path());
        ASSERT_EQ(run.Code, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
    }
    // The input folder still holds only the one sound file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "in"), fs::directory_iterator()), 1);
    int toneRow[2] = {};
    for (const bool linear : {false, true}) {
        // The picture's path is the output folder, then the input path, then ".png".
        const QImage picture(QString::fromStdString(dir / (linear ? "linear" : "log") + "/in/tone.wav.png"));
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), QSize(1200, 600));
        // The brightest row of the middle column: the 1 kHz tone.
        int best = 0;
        // Row 0 is the first candidate, and only a strictly brighter row replaces it, so on a tie
        // the topmost row wins.
        for (int y = 1; y < picture.height(); ++y)
            if (qGray(picture.pixel(picture.width() / 2, y)) > qGray(picture.pixel(picture.width() / 2, best))) best = y;
        toneRow[linear] = best;
    }
    // Rows count downwards, so the smaller row on the logarithmic picture must lie more than 150
    // pixels above the linear one.
    EXPECT_LT(toneRow[0], toneRow[1] - 150) << "log " << toneRow[0] << ", linear " << toneRow[1];

    // An earlier picture is replaced; a folder that cannot be made is an error.
    const auto before = fs::last_write_time(dir / "log/in/tone.wav.png");
    const TRun again = Analyse({"-q", "--spectrogram", "log", "in"}, dir.Path());
    EXPECT_EQ(again.Code, 0);
    // GE rather than GT: the filesystem's time resolution may give both writes the same time.
    EXPECT_GE(fs::last_write_time(dir / "log/in/tone.wav.png"), before);
    // A plain file stands where the output folder would be made, so the run must fail with status
    // 2 and say so.
    std::ofstream(dir / "afile") << "x";
    const TRun blocked = Analyse({"--spectrogram", "afile", "in"}, dir.Path());
    EXPECT_EQ(blocked.Code, 2);
    EXPECT_NE(blocked.Err.find("the folder 'afile' cannot be made"), std::string::npos) << blocked.Err;
}

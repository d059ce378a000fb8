/*
 * Runs the recording thread, which moves audio from each registered TWaveRecorder's ring into its
 * WAV file, and chooses the folders that recordings go to. Recorders are registered before the
 * thread starts. After that, start and stop arrive as thread-manager messages whose parameter is
 * the recorder index, and close-all arrives through a ticket counter. Each cycle drains every
 * ring, handles at most one command, serves any pending close-all and now and then posts an alive
 * message to a window. On entry the thread repairs recordings left incomplete by an earlier run.
 * On termination it drains, closes every file and marks itself finished, so that waiting callers
 * return.
 */
#include "threads/RecordAudioThread.h"

#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/SupportRoutines.h"
#include "threads/WaveRecorder.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Guards folderOverride, which SetRecordingFolder writes and RecordingFolders reads, possibly on
// different threads.
std::mutex folderMutex;
std::string folderOverride;

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // A variable that is unset or empty counts as absent.
    return v && *v ? std::string(v) : fallback;
}

std::string ProgramFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // /proc/self/exe resolves to the running executable; if it cannot be read, the current
    // directory is used.
    return ec ? fs::current_path(ec).string() : exe.parent_path().string();
}

// The XDG music folder from user-dirs.dirs, else $HOME/Music.
std::string MusicFolder(const std::string& home) {
    const std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
    std::ifstream dirs(config + "/user-dirs.dirs");
    const std::string key = "XDG_MUSIC_DIR=";
    for (std::string line; std::getline(dirs, line);) {
        // rfind with position 0 is a starts-with test.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With home /home/u, a value of "$HOME/Music" becomes /home/u/Music; a value still not
        // absolute is skipped and the search goes on.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    // Also reached when the file cannot be opened, because the first getline then fails.
    return home + "/Music";
}

std::string DataFolder(const std::string& home) {
    const std::string data = EnvOr("XDG_DATA_HOME", "");
    // A relative XDG_DATA_HOME is ignored.
    if (!data.empty() && data.front() == '/') return data + "/wavory";
    return home + "/.local/share/wavory";
}

// "\"/a\" (reason), \"/b\" (reason) and \"/c\" (reason)", with `last` between the last two.
std::string FoldersAndReasons(const std::vector<std::pair<std::string, int>>& folders, const char* last) {
    std::string out;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // With "and": one folder gets no separator, two give "a and b", three give "a, b and c".
        if (i > 0) out += i + 1 == folders.size() ? std::string(" ") + last + " " : std::string(", ");
        out += "\"" + folders[i].first + "\" (" + std::strerror(folders[i].second) + ")";
    }
    return out;
}

}  // namespace

std::string RecordingFileName(const std::string& className, std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    char stamp[32];
    // The fields run from year down to second, so the names of one class sort by start time; for
    // example "Mic <date> 14.05.09.wav".
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &t);
    return className + " " + stamp + ".wav";
}

void SetRecordingFolder(const std::string& folder) {
    std::lock_guard lock(folderMutex);
    folderOverride = folder;
}

std::vector<std::string> RecordingFolders() {
    std::string first;
    {
        std::lock_guard lock(folderMutex);
        first = folderOverride;
    }
    // Order of the first folder: the override, then WAVORY_RECORD_DIR, then the program's folder.
    if (first.empty()) first = EnvOr("WAVORY_RECORD_DIR", ProgramFolder());
    std::vector<std::string> folders{first};
    const std::string home = EnvOr("HOME", "");
    // Without HOME only the first folder is offered.
    if (home.empty()) return folders;
    std::error_code ec;
    const std::string music = MusicFolder(home);
    // The music folder counts only if it exists; the data folder is always listed and is created
    // when a recording needs it.
    if (fs::is_directory(music, ec)) folders.push_back(music);
    folders.push_back(DataFolder(home));
    // Drops later entries equal after lexical normalisation ("/x/./Music" equals "/x/Music"),
    // keeping the first so the priority order holds. i runs downward, so an erase shifts no entry
    // still to be checked; symlinks are not resolved.
    for (std::size_t i = folders.size(); i-- > 1;)
        for (std::size_t j = 0; j < i; ++j)
            if (fs::path(folders[i]).lexically_normal() == fs::path(folders[j]).lexically_normal()) {
                folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    return folders;
}

TRecordThread::TRecordThread(TNewThreadManager& manager, bool createSuspended)
    : TManagerClientThread(manager, ThreadName, createSuspended) {
    AfterConstruction();
}

TRecordThread::~TRecordThread() { TerminateAndWait(); }

void TRecordThread::RegisterRecorder(std::size_t index, TWaveRecorder* recorder, const std::string& className) {
    // The thread reads FRecorders without a lock, so the table may only change before it runs.
    if (Resumed()) throw std::logic_error("TRecordThread.RegisterRecorder: the thread already runs");
    if (index >= FRecorders.size()) FRecorders.resize(index + 1);
    // DroppedSeen starts at the recorder's current count, so drops before registration are never
    // reported.
    FRecorders[index] = TRecorderEntry{recorder, className, recorder ? recorder->DroppedBlocks() : 0};
}

bool TRecordThread::CloseAllRecordings(int timeoutMs) {
    // With no running thread to ask, the files are closed on the calling thread.
    if (!Resumed() || FFinished.load(std::memory_order_acquire)) {
        CloseAllNow();
        return true;
    }
    // The ticket is the new value of FCloseRequested; the thread answers by copying the value it
    // saw into FCloseDone.
    const std::uint32_t ticket = FCloseRequested.fetch_add(1, std::memory_order_acq_rel) + 1;
    Manager.Wake(ThreadName);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A wraparound-proof test that FCloseDone has reached the ticket: ticket 5 with done 5
        // gives 0 and returns, while done 4 gives 0xFFFFFFFF and keeps waiting.
        if (FCloseDone.load(std::memory_order_acquire) - ticket < 0x80000000u) return true;
        // A finished thread has closed every file on its way out.
        if (FFinished.load(std::memory_order_acquire)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TRecordThread::Execute() {
    // One step above normal; refused without the privilege, which changes nothing else.
    const pid_t tid = gettid();
    // getpriority may legitimately return -1, so errno is cleared and checked to tell an error
    // from that value.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    // A lower nice value means a higher priority.
    if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice - 1);

    RepairInterruptedRecordings();
    while (!Terminated()) {
        Cycle();
        // While a file is open or a close-all is pending, the thread polls every
        // CycleMilliseconds. Otherwise it blocks in WaitForWork, and when that returns false it
        // still posts the alive message, so the window hears from an idle thread.
        if (AnyOpen() || FCloseRequested.load(std::memory_order_acquire) != FCloseDone.load(std::memory_order_relaxed)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(CycleMilliseconds));
        } else if (!Manager.WaitForWork(ThreadName, IdleMilliseconds)) {
            const TWindowHandle alive = FAliveWindow.load(std::memory_order_relaxed);
            if (alive != 0) PostWindowMessage(alive, UM_REC_ALIVE, 0, 0);
        }
    }
    // The last drain comes before the close so that audio still in the rings reaches the files.
    DrainAll();
    CloseAllNow();
    // Marks every close request seen so far as served, so that a waiting CloseAllRecordings
    // returns.
    FCloseDone.store(FCloseRequested.load(std::memory_order_acquire), std::memory_order_release);
    FFinished.store(true, std::memory_order_release);
}

bool TRecordThread::AnyOpen() const {
    for (const TRecorderEntry& entry : FRecorders)
        if (entry.Recorder && entry.Recorder->IsOpen()) return true;
    return false;
}

void TRecordThread::Cycle() {
    DrainAll();
    if (TThreadMessage message = Manager.GetThreadMessage(ThreadName)) HandleCommand(*message);
    const std::uint32_t requested = FCloseRequested.load(std::memory_order_acquire);
    if (requested != FCloseDone.load(std::memory_order_relaxed)) {
        CloseAllNow();
        FCloseDone.store(requested, std::memory_order_release);
    }
    // With AliveEvery at N, the alive message goes out on cycles N, 2N and so on.
    const std::int32_t cycles = FCycleCount.load(std::memory_order_relaxed) + 1;
    FCycleCount.store(cycles, std::memory_order_relaxed);
    const TWindowHandle alive = FAliveWindow.load(std::memory_order_relaxed);
    if (alive != 0 && cycles % AliveEvery == 0) PostWindowMessage(alive, UM_REC_ALIVE, 0, 0);
}

void TRecordThread::RepairInterruptedRecordings() {
    std::vector<std::string> prefixes;
    // Class names are the prefixes because RecordingFileName starts each file name with one.
    for (const auto& entry : FRecorders)
        if (entry.Recorder) prefixes.push_back(entry.ClassName);
    if (prefixes.empty()) return;
    std::vector<std::string> repaired;
    for (const std::string& folder : RecordingFolders())
        for (const TRepairedRecording& r : ::RepairInterruptedRecordings(folder, prefixes)) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", r.Seconds());
            LogLine("Recording " + r.Path + " had not been completed (the program ended during it): repaired, it holds " +
                    seconds + " s of audio (" + std::to_string(r.DataBytes) + " bytes)");
            repaired.push_back("\"" + r.Path + "\" holds " + DurationText(r.Seconds()) + " of audio.");
        }
    if (repaired.empty()) return;
    // The user whose recording was saved hears of it once, in one message.
    std::string text = repaired.size() == 1
                           ? "A recording was cut off when Wavory last ended. It has been repaired: "
                           : "Recordings were cut off when Wavory last ended. They have been repaired:";
    // A single repair follows the sentence on the same line; several each get a line of their own.
    for (const std::string& line : repaired) text += (repaired.size() == 1 ? "" : "\n") + line;
    ShowMessage(text, TMessageKind::Information);
}

void TRecordThread::DrainAll() {
    std::string ended;
    for (std::size_t i = 0; i < FRecorders.size(); ++i) {
        TRecorderEntry& entry = FRecorders[i];
        if (!entry.Recorder) continue;
        TWaveRecorder& rec = *entry.Recorder;
        // Read before DrainRing, so a file that DrainRing closes is noticed.
        const bool wasOpen = rec.IsOpen();
        rec.DrainRing();
        if (wasOpen && !rec.IsOpen()) {
            // Ended by itself (a full disk): the user hears of it once, and the control
            // panel releases the strip's record button.
            const std::string reason = std::strerror(rec.WriteError() ? rec.WriteError() : EIO);
            // Bytes divided by BlockAlign give frames, and frames divided by the rate give
            // seconds: 1764000 bytes with BlockAlign 4 at 44100 Hz give 10 s. The max keeps a zero
            // rate from dividing by zero.
            const double seconds = static_cast<double>(rec.BytesWritten() / rec.WaveFormat().BlockAlign) /
                                   std::max(rec.SampleRate(), 1);
            // Several recordings that end in one pass are gathered into a single message,
            // separated by blank lines.
            ended += (ended.empty() ? "" : "\r\n\r\n") + std::string("Recording ") + rec.FileName() + " stopped: " +
                     reason + ". The file is complete with " + DurationText(seconds) + " of audio.";
            const TWindowHandle window = FAliveWindow.load(std::memory_order_relaxed);
            if (window != 0)
                PostWindowMessage(window, UM_REC_STOPPED, static_cast<std::intptr_t>(i),
                                  static_cast<std::intptr_t>(rec.Session()));
        }
        const std::uint64_t dropped = rec.DroppedBlocks();
        if (dropped == entry.DroppedSeen) continue;
        // Drops are logged only while a file was open, but DroppedSeen catches up in every case,
        // so old drops are not reported later.
        if (wasOpen) {
            const std::uint64_t gap = dropped - entry.DroppedSeen;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f",
                          static_cast<double>(gap * TWaveRecorder::BlockFrames) / rec.SampleRate());
            LogLine("Recording " + rec.FileName() + ": the disk fell behind, " + std::to_string(gap) +
                    " blocks (" + seconds + " s) of audio were dropped");
        }
        entry.DroppedSeen = dropped;
    }
    if (!ended.empty()) ShowMessage(ended, TMessageKind::Warning);
}

void TRecordThread::HandleCommand(const TThreadMessageObject& message) {
    const bool start = message.Msg == StartMessage;
    if (!start && message.Msg != StopMessage) return;
    std::size_t index = 0;
    const char* first = message.Param.data();
    const char* last = first + message.Param.size();
    const auto [end, ec] = std::from_chars(first, last, index);
    // Param must be wholly decimal digits: "3" is accepted, while "3x" or an empty string is
    // ignored.
    if (ec != std::errc() || end != last) return;
    if (index >= FRecorders.size() || !FRecorders[index].Recorder) return;
    if (start)
        StartRecording(index, FRecorders[index]);
    else
        StopRecording(FRecorders[index]);
}

void TRecordThread::StartRecording(std::size_t index, TRecorderEntry& entry) {
    TWaveRecorder& rec = *entry.Recorder;
    // Starting a recorder that is already recording closes its current file first, so each start
    // begins a new file.
    if (rec.IsOpen()) StopRecording(entry);
    rec.StartFromNow();
    // Drops before this start are not counted against the new recording.
    entry.DroppedSeen = rec.DroppedBlocks();
    const std::string name = RecordingFileName(entry.ClassName, std::time(nullptr));
    const std::int32_t rate = rec.BlockRate();
    const std::vector<std::string> folders = RecordingFolders();
    std::vector<std::pair<std::string, int>> refused;  // each folder that could not take it, and why
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::error_code ec;
        // Only the fallback folders are created when missing; errors are ignored, since a failed
        // create then shows up as a refusal.
        if (i > 0 && !fs::exists(folders[i], ec)) fs::create_directories(folders[i], ec);
        rec.SetFormat((fs::path(folders[i]) / name).string(), rate, TakeFormat());
        // The first folder that takes the file wins; the user is told only when an earlier folder
        // refused.
        if (rec.WFcreateFile()) {
            if (refused.empty()) {
                LogLine("Recording " + entry.ClassName + " to " + rec.FileName());
            } else {
                const std::string text = std::string(refused.size() == 1 ? "The folder " : "The folders ") +
                                         FoldersAndReasons(refused, "and") + " cannot take the recording: it goes to \"" +
                                         rec.FileName() + "\".";
                LogLine(text);
                ShowMessage(text, TMessageKind::Information);
            }
            return;
        }
        // EIO is used when the recorder recorded no error number.
        refused.emplace_back(folders[i], rec.LastCreateError() ? rec.LastCreateError() : EIO);
    }
    // Reached only when every folder refused the file.
    const std::string text = "The recording \"" + name + "\" cannot start: it cannot be written to " +
                             FoldersAndReasons(refused, "or") + ".";
    LogLine(text);
    ShowMessage(text, TMessageKind::Warning);
    // Nothing records: the strip's button is released, as when a recording ends by itself.
    const TWindowHandle window = FAliveWindow.load(std::memory_order_relaxed);
    if (window != 0)
        PostWindowMessage(window, UM_REC_STOPPED, static_cast<std::intptr_t>(index),
                          static_cast<std::intptr_t>(rec.Session()));
}

void TRecordThread::StopRecording(TRecorderEntry& entry) {
    TWaveRecorder& rec = *entry.Recorder;
    // A recorder with no open file has nothing to close.
    if (!rec.IsOpen()) return;
    // A close that fails tells the user itself.
    if (rec.WFcloseFile() == 0)
        LogLine("Recording finished: " + rec.FileName() + " (" + std::to_string(rec.BytesWritten()) +
                " bytes of audio)");
}

void TRecordThread::CloseAllNow() {
    for (auto& entry : FRecorders)
        if (entry.Recorder && entry.Recorder->IsOpen()) StopRecording(entry);
}

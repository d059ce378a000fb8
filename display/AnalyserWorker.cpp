/*
 * Runs the analysis on its own thread: the GUI thread's setters store requests under FLock and
 * Poke the thread, and each cycle snapshots them, unlocks, applies the settings, drains every
 * block waiting in the tap into the analyser of the shown mode (and into the loudness history once
 * wanted), and builds this cycle's results in TState::Fresh. It then relocks and merges Fresh into
 * FPending, where Take hands them to the view by version. Spectrogram columns and goniometer
 * points pile up in FPending between takes, and Take moves them out so each reaches the view once.
 * The analysers in TState are used by Run and the methods it calls outside the lock.
 */
#include "display/AnalyserWorker.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <utility>

// Display name of each mode; a value outside the enumerators gets an empty string.
const char* AnalyserModeName(TAnalyserMode mode) {
    switch (mode) {
        case TAnalyserMode::Spectrum: return "Spectrum";
        case TAnalyserMode::Spectrogram: return "Spectrogram";
        case TAnalyserMode::ThirdOctave: return "1/3 Octave";
        case TAnalyserMode::Goniometer: return "Goniometer";
        case TAnalyserMode::Loudness: return "Loudness";
    }
    return "";
}

// Display name of each source; a value outside the enumerators gets an empty string.
const char* AnalysisSourceName(TAnalysisSource source) {
    switch (source) {
        case TAnalysisSource::Output: return "Output mix";
        case TAnalysisSource::Input: return "Input";
        case TAnalysisSource::Player: return "Player alone";
    }
    return "";
}

struct TAnalyserWorker::TState {
    double Rate = 44100.0;
    TSpectrumAnalyser Spectrum;
    TSpectrogram Spectrogram;
    TThirdOctaveAnalyser Octave;
    TGoniometer Gonio;
    TLoudnessHistory Loudness{44100, 10.0};
    // False until the first Apply, which then counts as a mode change and as news.
    bool Configured = false;
    TAnalyserSettings Applied;
    int Rows = 0, Columns = 0;
    TSpectrogramScale Scale;  // with Nyquist filled in
    TRowMap Map;
    // Spectrogram column index up to which pixels have been produced.
    std::int64_t Painted = 0;
    bool Restart = false;
    // The goniometer's Written() count where points not yet published begin.
    std::uint64_t GonioFrom = 0;
    // Start at ~0 so the first comparison with Frames() or Count() finds a difference and
    // publishes.
    std::uint64_t SpectrumFrames = ~0ull, LoudnessCount = ~0ull;
    // The loudness history measures from the first time its picture is shown, and then runs
    // on in every mode so that coming back to it shows the minutes between.
    bool LoudnessWanted = false;
    // What this cycle made, merged into the pending results under the lock. Changed: new
    // blocks or settings; Reapplied: settings alone (a picture to take again though its
    // data did not move).
    TAnalyserResults Fresh;
    bool Changed = false, Reapplied = false, HasSpectrum = false, HasLoudness = false;
};

TAnalyserWorker::TAnalyserWorker() : FState(std::make_unique<TState>()) {
    // FState is made in the initialiser list, before the thread starts, because Run dereferences
    // it at once.
    FThread = std::thread([this] { Run(); });
}

TAnalyserWorker::~TAnalyserWorker() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Set under the lock so the wait predicate in Run sees it; join then waits for any running
        // cycle to end.
        FStop = true;
        if (FTap) FTap->Enabled = false;
    }
    FWake.notify_all();
    FThread.join();
}

void TAnalyserWorker::SetSource(TAnalysisTap* tap) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (tap == FTap) return;
        // The old tap is closed here; the new one is opened only by Run, after it is cleared.
        if (FTap) FTap->Enabled = false;
        // The worker, the new tap's reader, forgets what waits in it and then opens it.
        FTap = tap;
        FTapChanged = true;
    }
    Poke();
}

TAnalysisTap* TAnalyserWorker::Source() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FTap;
}

void TAnalyserWorker::SetActive(bool active) {
    // Does not poke. While a tap change is pending the new tap is left alone, because Run sets its
    // Enabled from FActive right after clearing it.
    std::lock_guard<std::mutex> lock(FLock);
    FActive = active;
    if (FTap && !FTapChanged) FTap->Enabled = active;
}

void TAnalyserWorker::SetSettings(const TAnalyserSettings& settings) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSettings = settings;
    }
    Poke();
}

void TAnalyserWorker::SetSpectrogramPicture(int rows, int columns) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Negative sizes become 0; with no rows PaintColumns paints nothing, and with no columns
        // the merge keeps no spectrogram pixels.
        FRows = std::max(rows, 0);
        FColumns = std::max(columns, 0);
    }
    Poke();
}

void TAnalyserWorker::ResetMeasurements() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FResetRequested = true;
    }
    Poke();
}

void TAnalyserWorker::Poke() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The flag is set under the lock so a notify sent before the thread waits is not lost;
        // several pokes during one cycle make a single next cycle.
        FPoked = true;
    }
    FWake.notify_one();
}

void TAnalyserWorker::WaitIdle() {
    std::unique_lock<std::mutex> lock(FLock);
    // One past the cycles started: a cycle already running does not count, so this waits for one
    // that snapshots everything set before the call. Example: FStarted 5, FFinished 4 gives want
    // 6, and it returns after cycle 6 ends, or at once on stop.
    const std::uint64_t want = FStarted + 1;
    FPoked = true;
    FWake.notify_one();
    FDone.wait(lock, [&] { return FFinished >= want || FStop; });
}

std::uint64_t TAnalyserWorker::AnalysedBlocks() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FBlocks;
}

bool TAnalyserWorker::Take(TAnalyserResults& out) {
    std::lock_guard<std::mutex> lock(FLock);
    // False when nothing was merged since the last Take into `out`. Spectrum and loudness are
    // copied only when their own version moved; pixels and points are moved out and the restart
    // flag is consumed.
    if (FPending.Version == out.Version) return false;
    out.Version = FPending.Version;
    out.Rate = FPending.Rate;
    if (out.SpectrumVersion != FPending.SpectrumVersion) {
        out.Spectrum = FPending.Spectrum;
        out.SpectrumVersion = FPending.SpectrumVersion;
    }
    out.SpectrogramRestart = std::exchange(FPending.SpectrogramRestart, false);
    out.SpectrogramRows = FPending.SpectrogramRows;
    out.SpectrogramPixels = std::move(FPending.SpectrogramPixels);
    FPending.SpectrogramPixels.clear();
    out.SecondsPerColumn = FPending.SecondsPerColumn;
    out.Bands = FPending.Bands;
    out.GonioPoints = std::move(FPending.GonioPoints);
    FPending.GonioPoints.clear();
    out.GonioGain = FPending.GonioGain;
    out.Stereo = FPending.Stereo;
    if (out.LoudnessVersion != FPending.LoudnessVersion) {
        out.Loudness = FPending.Loudness;
        out.LoudnessReading = FPending.LoudnessReading;
        out.LoudnessVersion = FPending.LoudnessVersion;
    }
    return true;
}

void TAnalyserWorker::Run() {
    // Named for profilers and the benchmark, which count its time apart.
    pthread_setname_np(pthread_self(), "analyser");
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        // The lock is held while waiting and while reading the requests, and released for the
        // analysis.
        FWake.wait(lock, [&] { return FStop || FPoked; });
        if (FStop) break;
        FPoked = false;
        ++FStarted;
        // A snapshot, so a cycle works with one consistent set of requests while setters go on.
        const TAnalyserSettings settings = FSettings;
        const int rows = FRows, columns = FColumns;
        const bool reset = std::exchange(FResetRequested, false);
        TAnalysisTap* const tap = FTap;
        if (std::exchange(FTapChanged, false) && tap) {
            // Cleared before it is enabled, so blocks from before the change are never analysed.
            tap->Clear();
            tap->Enabled = FActive;
        }
        lock.unlock();

        TState& st = *FState;
        Apply(settings, rows, columns, st.Rate, reset);
        std::uint64_t blocks = 0;
        if (tap) {
            // Drains everything queued at this moment; blocks arriving later wait for the next
            // poke.
            while (const TAnalysisBlock* b = tap->Peek()) {
                Analyse(*b);
                tap->Release();
                ++blocks;
            }
        }
        if (blocks > 0) st.Changed = true;
        if (st.Changed) Publish();

        lock.lock();
        FBlocks += blocks;
        if (st.Changed) {
            // Merge what this cycle made into what waits for the view.
            TAnalyserResults& p = FPending;
            TAnalyserResults& f = st.Fresh;
            ++p.Version;
            p.Rate = st.Rate;
            if (st.HasSpectrum) {
                // Swapped, not copied; the stale vector left in Fresh is overwritten by the next
                // CopyData.
                std::swap(p.Spectrum, f.Spectrum);
                ++p.SpectrumVersion;
            }
            p.SecondsPerColumn = f.SecondsPerColumn;
            // Columns of another height cannot follow the pending ones, so those are dropped and
            // the view starts over.
            if (f.SpectrogramRestart || p.SpectrogramRows != f.SpectrogramRows) {
                p.SpectrogramPixels.clear();
                p.SpectrogramRestart = true;
            }
            p.SpectrogramRows = f.SpectrogramRows;
            p.SpectrogramPixels.insert(p.SpectrogramPixels.end(), f.SpectrogramPixels.begin(), f.SpectrogramPixels.end());
            // More columns than the picture holds: it begins anew with the newest.
            const std::size_t most = static_cast<std::size_t>(st.Columns) * static_cast<std::size_t>(p.SpectrogramRows);
            if (p.SpectrogramPixels.size() > most) {
                p.SpectrogramPixels.erase(p.SpectrogramPixels.begin(), p.SpectrogramPixels.end() - static_cast<std::ptrdiff_t>(most));
                p.SpectrogramRestart = true;
            }
            p.Bands = f.Bands;
            p.GonioPoints.insert(p.GonioPoints.end(), f.GonioPoints.begin(), f.GonioPoints.end());
            // Only the newest Persisting() points wait for the view; older ones would be gone from
            // the picture anyway.
            const std::size_t persisting = st.Gonio.Persisting();
            if (p.GonioPoints.size() > persisting)
                p.GonioPoints.erase(p.GonioPoints.begin(), p.GonioPoints.end() - static_cast<std::ptrdiff_t>(persisting));
            p.GonioGain = f.GonioGain;
            p.Stereo = f.Stereo;
            if (st.HasLoudness) {
                std::swap(p.Loudness, f.Loudness);
                p.LoudnessReading = f.LoudnessReading;
                ++p.LoudnessVersion;
            }
            f.SpectrogramRestart = false;
            f.SpectrogramPixels.clear();
            f.GonioPoints.clear();
            st.Changed = st.Reapplied = st.HasSpectrum = st.HasLoudness = false;
        }
        // Counted even for a cycle with no news, so WaitIdle returns.
        ++FFinished;
        FDone.notify_all();
    }
}

// Runs at the start of each cycle and again from Analyse when the sample rate changes.
void TAnalyserWorker::Apply(const TAnalyserSettings& s, int rows, int columns, double rate, bool reset) {
    TState& st = *FState;
    const bool first = !st.Configured;
    const TAnalyserSettings& old = st.Applied;
    const bool modeChanged = first || s.Mode != old.Mode;

    st.Spectrum.SetSettings(s.Spectrum);
    st.Octave.SetSettings(s.Octave);
    st.Gonio.SetSettings(s.Gonio);

    TSpectrogramSettings sg = s.Spectrogram;
    sg.Capacity = std::max(columns, 1);
    // Samples per column: 10 s at 48000 Hz over 800 columns gives 600; a short span such as 0.1 s
    // gives 6, raised to the floor of 32.
    sg.Step = std::max(32, static_cast<int>(std::lround(s.SpectrogramSeconds * rate / std::max(columns, 1))));
    if (!(sg == st.Spectrogram.Settings())) {
        st.Spectrogram.SetSettings(sg);
        st.Restart = true;
    }
    TSpectrogramScale scale = s.SpectrogramScale;
    // A high edge of 0 or above Nyquist becomes Nyquist, e.g. 24000 at 48000 Hz.
    if (scale.Frequency.High <= 0 || scale.Frequency.High > rate / 2) scale.Frequency.High = rate / 2;
    // The row map depends on bins, bin width, scale and rows, so any of these or a pending restart
    // rebuilds it, and a rebuild restarts the picture.
    if (first || rows != st.Rows || columns != st.Columns || !(scale == st.Scale) || st.Restart) {
        st.Scale = scale;
        st.Rows = rows;
        st.Columns = columns;
        st.Map = TRowMap(st.Spectrogram.Bins(), st.Spectrogram.BinHz(), scale, rows);
        st.Restart = true;
    }

    // Entering a mode resets only that mode's analyser; the goniometer instead skips points
    // already written, and the loudness history is never reset here.
    if (modeChanged || reset) {
        switch (s.Mode) {
            case TAnalyserMode::Spectrum: st.Spectrum.Reset(); break;
            case TAnalyserMode::Spectrogram: st.Spectrogram.Reset(), st.Restart = true; break;
            case TAnalyserMode::ThirdOctave: st.Octave.Reset(); break;
            case TAnalyserMode::Goniometer: st.GonioFrom = st.Gonio.Written(); break;
            case TAnalyserMode::Loudness: break;
        }
    }
    // A reset clears the loudness, octave and spectrum measurements whatever the mode; the
    // spectrogram restarts only when it is the shown mode.
    if (reset) {
        st.Loudness.Reset();
        st.Octave.Reset();
        st.Spectrum.Reset();
    }
    // A spectrogram to begin anew is news only while it is shown; elsewhere the flag waits for it.
    const bool restartShown = st.Restart && s.Mode == TAnalyserMode::Spectrogram;
    if (first || !(s == old) || reset || restartShown) st.Changed = st.Reapplied = true;
    if (s.Mode == TAnalyserMode::Loudness) st.LoudnessWanted = true;
    // Painting resumes at the oldest column the spectrogram still holds.
    if (st.Restart) st.Painted = st.Spectrogram.FirstKept();
    st.Applied = s;
    st.Configured = true;
}

void TAnalyserWorker::Analyse(const TAnalysisBlock& block) {
    TState& st = *FState;
    // A block without a positive rate is taken as 44100 Hz.
    const double rate = block.Rate > 0 ? block.Rate : 44100.0;
    if (rate != st.Rate) {
        st.Rate = rate;
        st.Spectrum.SetSampleRate(rate);
        st.Spectrogram.SetSampleRate(rate);
        st.Octave.SetSampleRate(rate);
        st.Gonio.SetSampleRate(rate);
        st.Loudness.SetSampleRate(static_cast<unsigned>(rate));
        st.GonioFrom = 0;
        int rows, columns;
        {
            std::lock_guard<std::mutex> lock(FLock);
            // The picture size belongs to the setters, so it is read under the lock before the
            // settings are applied again for the new rate.
            rows = FRows, columns = FColumns;
        }
        Apply(st.Applied, rows, columns, rate, false);
    }
    const std::size_t n = block.Frames;
    // Fed in every mode once the loudness picture has been shown.
    if (st.LoudnessWanted) st.Loudness.AddFrames(block.L, block.R, n);
    switch (st.Applied.Mode) {
        case TAnalyserMode::Spectrum: st.Spectrum.AddFrames(block.L, block.R, n); break;
        case TAnalyserMode::Spectrogram: st.Spectrogram.AddFrames(block.L, block.R, n); break;
        case TAnalyserMode::ThirdOctave: st.Octave.AddFrames(block.L, block.R, n); break;
        case TAnalyserMode::Goniometer: st.Gonio.AddFrames(block.L, block.R, n); break;
        case TAnalyserMode::Loudness: break;
    }
}

void TAnalyserWorker::Publish() {
    TState& st = *FState;
    TAnalyserResults& f = st.Fresh;
    switch (st.Applied.Mode) {
        case TAnalyserMode::Spectrum:
            // Only a new transform is news: blocks between two leave the curve as it was.
            if (st.Spectrum.Frames() != st.SpectrumFrames || st.Reapplied) {
                st.Spectrum.CopyData(f.Spectrum);
                st.SpectrumFrames = st.Spectrum.Frames();
                st.HasSpectrum = true;
            }
            break;
        case TAnalyserMode::Spectrogram:
            // A restart drops columns painted this cycle and repaints from the oldest kept column.
            if (st.Restart) {
                f.SpectrogramRestart = true;
                f.SpectrogramPixels.clear();
                st.Painted = st.Spectrogram.FirstKept();
                st.Restart = false;
            }
            PaintColumns(st.Painted);
            // Columns() is the index after the newest column, the start for the next cycle.
            st.Painted = st.Spectrogram.Columns();
            f.SpectrogramRows = st.Rows;
            f.SecondsPerColumn = st.Spectrogram.SecondsPerColumn();
            break;
        case TAnalyserMode::ThirdOctave: f.Bands = st.Octave.Data(); break;
        case TAnalyserMode::Goniometer:
            // Copies the points written since the last publish and moves the cursor past them.
            st.Gonio.CopyPoints(st.GonioFrom, f.GonioPoints);
            st.GonioFrom = st.Gonio.Written();
            f.GonioGain = st.Gonio.Gain();
            f.Stereo = st.Gonio.Data();
            break;
        case TAnalyserMode::Loudness: break;
    }
    // The history runs on in every mode once wanted, but only the loudness picture takes its points.
    if (st.Applied.Mode == TAnalyserMode::Loudness && (st.Loudness.Count() != st.LoudnessCount || st.Reapplied)) {
        st.Loudness.CopyPoints(f.Loudness);
        f.LoudnessReading = st.Loudness.Reading();
        st.LoudnessCount = st.Loudness.Count();
        st.HasLoudness = true;
    }
}

void TAnalyserWorker::PaintColumns(std::int64_t from) {
    TState& st = *FState;
    if (st.Rows <= 0) return;
    TAnalyserResults& f = st.Fresh;
    // Columns older than FirstKept are gone from the spectrogram, so painting starts no earlier.
    from = std::max(from, st.Spectrogram.FirstKept());
    for (std::int64_t c = from; c < st.Spectrogram.Columns(); ++c) {
        const std::size_t at = f.SpectrogramPixels.size();
        // Each column appends Rows pixels, so the buffer holds whole columns one after another,
        // SpectrogramRows each.
        f.SpectrogramPixels.resize(at + static_cast<std::size_t>(st.Rows));
        st.Map.Paint(st.Spectrogram.Column(c), f.SpectrogramPixels.data() + at, 1);
    }
}

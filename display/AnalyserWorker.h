// The analyser's own thread: it reads the blocks of a tap, runs the analysers of the
// mode shown (and the loudness history always), and keeps their results for the view
// to take. It runs only when poked: at rest, nothing.
#pragma once

#include "display/AnalyserSettings.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What the view takes from the worker.
struct TAnalyserResults {
    std::uint64_t Version = 0;
    double Rate = 44100.0;
    TSpectrumData Spectrum;
    // Spectrogram: the pixel columns made since the last take (Rows pixels each, top first,
    // oldest column first); Restart: the picture begins anew with them.
    bool SpectrogramRestart = false;
    int SpectrogramRows = 0;
    std::vector<std::uint32_t> SpectrogramPixels;
    double SecondsPerColumn = 0.0;
    TBandsData Bands;
    // Goniometer: the points made since the last take, oldest first.
    std::vector<TGonioPoint> GonioPoints;
    double GonioGain = 1.0;
    TStereoData Stereo;
    // Filled while the loudness history is shown.
    std::vector<TLoudnessPoint> Loudness;
    TLoudnessReading LoudnessReading{};
    // Which spectrum and loudness these are: Take copies them only when they are new.
    std::uint64_t SpectrumVersion = 0, LoudnessVersion = 0;
};

class TAnalyserWorker {
public:
    TAnalyserWorker();
    ~TAnalyserWorker();
    TAnalyserWorker(const TAnalyserWorker&) = delete;
    TAnalyserWorker& operator=(const TAnalyserWorker&) = delete;

    // The tap read from now on (null: none); the worker is its one reader and opens it
    // (once it has forgotten what waited in it) while active.
    void SetSource(TAnalysisTap* tap);
    TAnalysisTap* Source() const;
    // Whether the tap hands blocks over (while the view is shown).
    void SetActive(bool active);

    void SetSettings(const TAnalyserSettings& settings);
    // The spectrogram's picture in pixels (the history fills its width).
    void SetSpectrogramPicture(int rows, int columns);
    // The loudness history, integrated value, bands' means and peaks start anew.
    void ResetMeasurements();

    // Reads and analyses what waits in the tap, on the worker's thread.
    void Poke();
    // Pokes and waits until what waited in the tap when called is analysed.
    void WaitIdle();
    // Moves the results made since `out` was last filled into it; false when there are none.
    bool Take(TAnalyserResults& out);

    std::uint64_t AnalysedBlocks() const;

private:
    void Run();
    void Apply(const TAnalyserSettings& s, int rows, int columns, double rate, bool reset);
    void Analyse(const TAnalysisBlock& block);
    void Publish();
    void PaintColumns(std::int64_t from);

    mutable std::mutex FLock;
    std::condition_variable FWake, FDone;
    bool FStop = false, FPoked = false;
    std::uint64_t FStarted = 0, FFinished = 0;
    TAnalysisTap* FTap = nullptr;
    bool FTapChanged = false, FActive = false;
    TAnalyserSettings FSettings;
    int FRows = 0, FColumns = 0;
    bool FResetRequested = false;
    TAnalyserResults FPending;  // guarded by FLock
    std::uint64_t FBlocks = 0;

    // The worker thread's own.
    struct TState;
    std::unique_ptr<TState> FState;
    std::thread FThread;
};

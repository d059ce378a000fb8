// The file player: holds one decoded file in a linear block ring and adds one
// block per pass to the mix while the transport plays.
#pragma once

#include "engine/DSPAudioObjects.h"
#include "files/AudioFileObject.h"
#include "platform/WindowMessages.h"
#include "threads/DSPaudioRingbuffer.h"

#include <functional>
#include <string>
#include <vector>

// The pass's request to handle the end of a file on the GUI thread.
constexpr std::uint32_t UM_TRACKENDED = WM_USER + 1112;

// The player strip's transport buttons, as the end of a file presses them.
class TPlayerTransport {
public:
    virtual ~TPlayerTransport() = default;
    virtual void ButtonStopAndResetClick() = 0;
    virtual void ButtonStartAndPauseClick() = 0;
};

// The main window's file list: its entries and the chosen one.
struct TFileList {
    std::vector<std::string> Items;
    int ItemIndex = -1;
};
extern TFileList FileNameList;
// Called on the GUI thread after FileNameList changed (the main window shows the list).
extern std::function<void()> OnFileListChanged;
void NotifyFileListChanged();

class TAudioFilePlayer : public TCustomAudioObject, public TMessageWindow {
public:
    static constexpr std::uint32_t kBlockBytes = 2048;
    static constexpr std::uint32_t kRingBlocks = 1000;

    explicit TAudioFilePlayer(TDSPCustomAudioMixer* AMixer);
    const char* ClassName() const override { return "TAudioFilePlayer"; }

    // Loads the engine's Filename at the stream's rate; 0 or the loader's code.
    std::int32_t LoadFromEngine();
    void RewindRing() { BlockRing.SetReadIndex(0); }
    int GetReadIndex() const { return static_cast<int>(BlockRing.ReadIndex()); }
    int GetLastBuffer() const { return static_cast<int>(BlockRing.LastBuffer()); }
    void SetReadIndex(int index) { BlockRing.SetReadIndex(static_cast<std::uint32_t>(index < 0 ? 0 : index)); }

    void PlayBlock(double* mixL, double* mixR);
    void TrackEnded();
    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

    std::uint32_t FileSampleRate() const { return AudioFile.FileSampleRate; }
    std::uint32_t FileBitsPerSample() const { return AudioFile.FileBitsPerSample(); }
    std::string FileNumChannelsStr() const;
    // The rate the ring's samples are at (the stream's rate when they were loaded).
    std::uint32_t LoadedRate() const { return FLoadedRate; }

    TSimpleAudioFile AudioFile;
    DSPaudioRingbuffer::TRingBuffer BlockRing{kRingBlocks, kBlockBytes, false};

private:
    std::uint32_t FLoadedRate = 0;
};

// The program's one wrapper around PortAudio: host interfaces, devices, and one
// duplex or output-only stream of 32-bit float frames in blocks of 512.
#pragma once

#include "device/AudioStream.h"
#include "platform/BlockSize.h"
#include "platform/WindowMessages.h"

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// A list control's contents as the device lists need them: entries and the chosen one.
struct TDeviceList {
    std::vector<std::string> Items;
    int ItemIndex = -1;
    void Clear() {
        Items.clear();
        ItemIndex = -1;
    }
};

class TBasicPortAudioIO : public TStreamFormat {
public:
    // inputWanted: PA_InputWanted for the first open.
    TBasicPortAudioIO(std::uint8_t AStreamType, PaStreamCallback* ACallback, bool inputWanted = true);
    virtual ~TBasicPortAudioIO();
    TBasicPortAudioIO(const TBasicPortAudioIO&) = delete;
    TBasicPortAudioIO& operator=(const TBasicPortAudioIO&) = delete;

    // 0, or the error; a failure the opening has told the user of already says so in OpenFailureTold.
    int PA_open_and_start_Stream();
    int PA_stop_and_close_Stream();
    bool OpenFailureTold() const { return FOpenFailureTold; }
    // An error of PA_open_and_start_Stream in plain words.
    static std::string StreamErrorText(int e);

    // Rest: the open stream stops calling back while nothing needs it (no file
    // plays, no tone, no input listened to or recorded), so the program costs
    // nothing at rest; waking starts it again on the same devices. GUI thread.
    // A stopped stream still keeps its device, and on ALSA a sound server's client
    // that goes on running: PA_ReleaseRestingStream closes it (not on JACK itself,
    // whose ports others may have connected to), and the wake opens it anew, which
    // takes longer than a start.
    // PA_WakeStream returns 0 when the stream runs; a device that went away while
    // the stream rested shows in StreamWentAway. Every wake is posted to
    // WakeNotifyHandle (UM_STREAMAWAKE), so whoever rests the stream watches it again.
    int PA_RestStream();
    int PA_ReleaseRestingStream();
    int PA_WakeStream();
    bool PA_IsResting() const { return FResting; }
    TWindowHandle WakeNotifyHandle = 0;

    // The stream opens its input device only while the input is wanted (someone
    // listens to it or records it): a microphone held open shows in the desktop's
    // privacy indicator and keeps a sound server's client running for nothing. The
    // input's channel count (PA_NumInputChannels) stands all the same, and while the
    // input is closed the pass reads silence of that many channels. On JACK the input
    // always opens: its ports stay put for whoever connected them. GUI thread.
    bool PA_InputWanted = true;
    // Sets PA_InputWanted. A running stream without its input reopens with it at once
    // (heard as a short gap); an input no longer wanted closes at the next rest. Returns
    // 0, or the error that kept the input closed (the stream then runs on without it).
    int PA_SetInputWanted(bool wanted);
    // True while the stream has its input device open.
    bool PA_InputOpen() const { return FInputOpen; }

    // True when the running stream has stopped delivering blocks by itself (the
    // device was unplugged, the sound server stopped): PortAudio reports it
    // inactive, or no callback came for StallLimitNs. GUI thread.
    bool StreamWentAway() const;
    // After StreamWentAway: lets go of the dead stream without waiting on it (it is
    // closed on a thread of its own), so that PA_open_and_start_Stream can start a
    // new one. GUI thread.
    void ReleaseLostStream();
    // The host interface type of the stream last opened (paInDevelopment before any).
    PaHostApiTypeId StreamHostType() const { return FStreamHostType; }
    static constexpr std::int64_t StallLimitNs = 2'000'000'000;

    int SelectHostAPI(int h);

    void FillDeviceLists(TDeviceList& hostList, TDeviceList& inputList, TDeviceList& outputList, int h);
    // The lists of the stream's own host and devices, of the stream that runs or
    // that ran last (stopped, or lost with its device); before any stream has run,
    // of PortAudio's default host with its devices chosen.
    void FillDefaultDeviceLists(TDeviceList& hostList, TDeviceList& inputList, TDeviceList& outputList);

    // Chooses host interface and devices by their names for the next open: what is
    // no longer there (or not named) becomes PortAudio's default host, or the
    // host's default device; each such fallback is described in `fallbacks`.
    void SelectDevicesByName(const std::string& host, const std::string& input, const std::string& output,
                             std::vector<std::string>& fallbacks);
    // The names of the host interface and devices of the stream opened last ("" for none).
    std::string StreamHostAPIName() const;
    std::string StreamInputName() const;
    std::string StreamOutputName() const;
    void SelectInputDeviceFromList(TDeviceList& list);
    void SelectOutputDeviceFromList(TDeviceList& list);

    std::string GetHostAPIName(int h) const;
    int GetHostAPIDeviceCount(int h) const;
    int HostAPIDeviceToDeviceIndex(int h, int i) const;
    int GetMaxInputChannels(int d) const;
    int GetMaxOutputChannels(int d) const;
    std::string GetDeviceName(int d) const;

    std::string GetVersionInt() const;
    std::string GetVersionText() const;
    std::string GetHostAPIcountStr() const;
    std::string GetHostAPIlist() const;
    std::string GetLastHostErrorText() const;

    std::string PA_CpuLoadStr() const;
    std::string PA_TimeStr() const;

    bool PA_IsRunning() const { return FIsRunning; }
    int PA_HostAPIcount() const { return FHostAPIcount; }
    std::uint8_t PA_StreamType = 0;
    int PA_HostAPI = -1;
    int PA_InputDevice = -1;
    int PA_OutputDevice = -1;
    const std::string& HostAPIName() const { return FHostAPIName; }
    int HostDeviceCount() const { return FHostDeviceCount; }
    bool Initialized() const { return FInitialized; }
    PaStream* Stream() const { return FStream; }

    // What the callback runs once per block; null: it passes its input through.
    // Here, not in a derived class: the stream starts in this class's constructor.
    std::atomic<TAudioStreamProcessor*> Processor{nullptr};

    // Written by the stream callback, read by the GUI thread.
    std::atomic<double> CpuLoad{0.0};
    std::atomic<std::int32_t> StreamTime{0};
    // The stream clock at the stream's first callback (negative until then): the
    // clock shown counts from the start of the stream, whatever the host's time base.
    std::atomic<double> StreamTimeBase{-1.0};
    // Callbacks that PortAudio flagged with an output underflow or input overflow.
    std::atomic<std::uint64_t> UnderflowCount{0};
    std::atomic<std::uint64_t> OverflowCount{0};
    std::atomic<std::uint64_t> CallbackCount{0};
    // The callback's own timing, against the duration of one block. An overrun is a
    // callback that took longer than its block lasts: our work was too slow. A late
    // callback started more than one and a half blocks after the one before: the
    // system woke the audio thread late, whatever the callback does.
    std::atomic<std::int64_t> LongestCallbackNs{0};
    std::atomic<std::uint64_t> CallbackOverrunCount{0};
    std::atomic<std::int64_t> LongestCallbackGapNs{0};
    std::atomic<std::uint64_t> LateCallbackCount{0};
    // When the latest callback began (0 before the stream's first), for the gaps.
    std::atomic<std::int64_t> LastCallbackStartNs{0};

    // 512 stereo frames of zeros, used in place of a missing input.
    const float* SilenceBuffer() const { return FSilenceBuffer.data(); }

    std::int32_t InputMaxChannels = 0;
    std::int32_t OutputMaxChannels = 0;

private:
    // The channels a stream on `device` opens with: 2, or with a multichannel stream
    // type the device's own (maxChannels), unless that is only an ALSA plugin's.
    int StreamChannels(int device, int maxChannels) const;
    // An ALSA device that is a plugin (a sound server's, "default"), not a card's own.
    bool IsAlsaPlugin(int device) const;
    // The host interface type of PA_OutputDevice.
    PaHostApiTypeId OutputHostType() const;
    // The latency asked of a device: its own low one, longer for an ALSA plugin.
    double SuggestedLatency(int device, bool input) const;
    static constexpr double kAlsaPluginLatency = 0.1;
    // The host interface this object starts on: the one chosen for this run, else PortAudio's default.
    int StartupHostAPI() const;
    // On the host chosen for this run, its chosen device replaces the host's defaults.
    void ApplyStartupDevice(int h, TDeviceList* inputList = nullptr, TDeviceList* outputList = nullptr);

    PaStreamCallback* FCallback;
    PaStream* FStream = nullptr;
    PaStreamParameters FInputParameters{};
    PaStreamParameters FOutputParameters{};
    bool FInitialized = false;
    bool FIsRunning = false;
    bool FDeviceLost = false;
    bool FOpenFailureTold = false;
    bool FResting = false;
    bool FWakeFailed = false;
    bool FInputOpen = false;
    // The input device refused to open: the stream runs without it until the input
    // is let go and wanted again, or the devices are chosen anew.
    bool FInputFailed = false;
    // Opens the stream's devices as PA_InputWanted asks, falling back to the output
    // alone (with a message) when only the input refuses.
    PaError OpenAsWished();
    // Whether an open of the stream takes its input device (-1: there is none).
    bool InputToOpen(int device) const;
    // Opens the stream on FInputParameters (when withInput) and FOutputParameters at the current rate.
    PaError OpenStream(bool withInput);
    // Starts the open stream; one that will not start is closed.
    PaError StartOrClose();
    PaHostApiTypeId FStreamHostType = paInDevelopment;
    // What the running stream was opened with (-1: none; the input device even while
    // its half of the stream is closed).
    int FStreamHostAPI = -1;
    int FStreamInput = -1;
    int FStreamOutput = -1;
    std::atomic<std::int64_t> FStartedNs{0};
    std::string FHostAPIName;
    int FHostAPIcount = -1;
    int FHostDeviceCount = 0;
    std::vector<float> FSilenceBuffer;
};

// The host interface and device (PortAudio's full names) that stream objects start
// on instead of PortAudio's defaults: the command line's choice for this run.
// Empty names keep the defaults; a name no longer there falls back to them.
void SetStartupDevice(const std::string& host, const std::string& device);

// Starts PortAudio's initialisation (which enumerates every host interface and
// device, and can take most of a second) on a thread of its own, so that the
// program's window and the first file's decoding need not wait for it. The first
// stream object takes that initialisation over instead of making its own. Call at
// most once, before any stream object exists.
void StartPortAudioInitialization();
// False while that early initialisation still runs: a stream object created now
// would wait for it. Any thread.
bool PortAudioInitializationReady();

// The host interface name as the control panel shows it ("JACK", "WASAPI", ...).
std::string ShortHostAPIName(const std::string& name);

// The device number at the start of a list entry ("12 = Speakers" gives 12; a
// letter first gives 0).
int DeviceNumberFromEntry(const std::string& entry);

#include "device/BasicPortAudioIOobject.h"

#include "device/LibraryMessages.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/SupportRoutines.h"

#include <pa_linux_alsa.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace {

constexpr double kRates[] = {44100.0, 48000.0};

std::string Str(long long v) { return std::to_string(v); }

std::string& StartupHost() {
    static std::string name;
    return name;
}
std::string& StartupDeviceName() {
    static std::string name;
    return name;
}

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::mutex earlyInitMutex;
std::future<PaError> earlyInit;

// The result of the early initialisation when there was one (its reference to
// PortAudio passes to the caller), else a fresh Pa_Initialize.
PaError Initialize() {
    std::future<PaError> early;
    {
        std::lock_guard lock(earlyInitMutex);
        early = std::move(earlyInit);
    }
    return early.valid() ? early.get() : Pa_Initialize();
}

}  // namespace

void StartPortAudioInitialization() {
    std::lock_guard lock(earlyInitMutex);
    if (!earlyInit.valid()) earlyInit = std::async(std::launch::async, [] { return Pa_Initialize(); });
}

bool PortAudioInitializationReady() {
    std::lock_guard lock(earlyInitMutex);
    return !earlyInit.valid() || earlyInit.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TBasicPortAudioIO::TBasicPortAudioIO(std::uint8_t AStreamType, PaStreamCallback* ACallback, bool inputWanted)
    : PA_InputWanted(inputWanted), PA_StreamType(AStreamType), FCallback(ACallback) {
    // PortAudio's ALSA host floods standard error when the sound server behind a device goes away.
    HoldBackRepeatedLibraryMessages();
    const PaError init = Initialize();
    FInitialized = init == paNoError;
    if (!FInitialized)
        ShowMessage(std::string("The audio system cannot be started (PortAudio: ") + Pa_GetErrorText(init) +
                        "). Wavory goes on without sound.",
                    TMessageKind::Error);

    FIsRunning = false;
    PA_HostAPI = -1;
    FHostAPIcount = -1;
    PA_InputDevice = -1;
    PA_OutputDevice = -1;
    if (PA_StreamType == 0) {
        InputMaxChannels = 2;
        OutputMaxChannels = 2;
    }
    PA_FramesPerCallback = kBlockFrames;
    FSilenceBuffer.assign(2 * kBlockFrames, 0.0f);

    if (FInitialized) SelectHostAPI(StartupHostAPI());

    PA_SampleRate = 44100;
    for (auto* p : {&FInputParameters, &FOutputParameters}) {
        p->channelCount = 2;
        p->sampleFormat = paFloat32;
        p->hostApiSpecificStreamInfo = nullptr;
    }
    FInputParameters.device = FInitialized ? Pa_GetDefaultInputDevice() : paNoDevice;
    FOutputParameters.device = FInitialized ? Pa_GetDefaultOutputDevice() : paNoDevice;
    if (const PaDeviceInfo* d = FInitialized ? Pa_GetDeviceInfo(FInputParameters.device) : nullptr)
        FInputParameters.suggestedLatency = d->defaultLowInputLatency;
    if (const PaDeviceInfo* d = FInitialized ? Pa_GetDeviceInfo(FOutputParameters.device) : nullptr)
        FOutputParameters.suggestedLatency = d->defaultLowOutputLatency;

    const int e = PA_open_and_start_Stream();
    // Told once: by the step that failed, or here.
    if (e != 0 && FInitialized && !FOpenFailureTold)
        ShowMessage("The audio device cannot be opened (" + StreamErrorText(e) +
                        "). Wavory goes on without sound; another device can be chosen under \"Configure\".",
                    TMessageKind::Error);
}

std::string TBasicPortAudioIO::StreamErrorText(int e) {
    if (e == -2) return "there is no output device";
    return Pa_GetErrorText(e);
}

TBasicPortAudioIO::~TBasicPortAudioIO() {
    PA_stop_and_close_Stream();  // a failure tells itself
    // After a lost device PortAudio cannot end cleanly: its JACK host asserts on a
    // client whose server has gone. The process is ending: the system frees the rest.
    if (FInitialized && !FDeviceLost) {
        const PaError e = Pa_Terminate();
        if (e != paNoError)
            ShowMessage(std::string("The audio system could not be shut down cleanly (PortAudio: ") + Pa_GetErrorText(e) +
                            ").",
                        TMessageKind::Error);
    }
}

int TBasicPortAudioIO::SelectHostAPI(int h) {
    PA_HostAPI = h;
    FHostAPIcount = FInitialized ? Pa_GetHostApiCount() : 0;
    const PaHostApiInfo* info = FInitialized ? Pa_GetHostApiInfo(h) : nullptr;
    FHostAPIName = info ? info->name : "";
    FHostDeviceCount = info ? info->deviceCount : 0;
    if (FHostDeviceCount <= 0) return -1;

    // A desktop user wants the host's default devices (on ALSA the first device is
    // a raw hw: device, often busy or fixed at one rate); fall back to the first.
    PA_InputDevice = -1;
    if (GetMaxInputChannels(info->defaultInputDevice) > 0) {
        PA_InputDevice = info->defaultInputDevice;
    } else {
        for (int i = 0; i < FHostDeviceCount; ++i) {
            const int d = HostAPIDeviceToDeviceIndex(h, i);
            if (GetMaxInputChannels(d) > 0) {
                PA_InputDevice = d;
                break;
            }
        }
    }
    int output = GetMaxOutputChannels(info->defaultOutputDevice) > 0 ? info->defaultOutputDevice : -1;
    for (int i = 0; output < 0 && i < FHostDeviceCount; ++i) {
        const int d = HostAPIDeviceToDeviceIndex(h, i);
        if (GetMaxOutputChannels(d) > 0) output = d;
    }
    if (output >= 0) {
        PA_OutputDevice = output;
        OutputMaxChannels = GetMaxOutputChannels(output);
    }
    ApplyStartupDevice(h);
    return 0;
}

int TBasicPortAudioIO::StartupHostAPI() const {
    if (!FInitialized) return -1;
    for (int h = 0; !StartupHost().empty() && h < Pa_GetHostApiCount(); ++h)
        if (GetHostAPIName(h) == StartupHost()) return h;
    return Pa_GetDefaultHostApi();
}

void TBasicPortAudioIO::ApplyStartupDevice(int h, TDeviceList* inputList, TDeviceList* outputList) {
    if (StartupDeviceName().empty() || h != StartupHostAPI()) return;
    for (int i = 0; i < GetHostAPIDeviceCount(h); ++i) {
        const int d = HostAPIDeviceToDeviceIndex(h, i);
        if (GetDeviceName(d) != StartupDeviceName()) continue;
        auto choose = [d](TDeviceList* list) {
            if (!list) return;
            for (std::size_t k = 0; k < list->Items.size(); ++k)
                if (DeviceNumberFromEntry(list->Items[k]) == d) list->ItemIndex = static_cast<int>(k);
        };
        if (GetMaxInputChannels(d) > 0) {
            PA_InputDevice = d;
            choose(inputList);
        }
        if (GetMaxOutputChannels(d) > 0) {
            PA_OutputDevice = d;
            OutputMaxChannels = GetMaxOutputChannels(d);
            choose(outputList);
        }
        return;
    }
}

void SetStartupDevice(const std::string& host, const std::string& device) {
    StartupHost() = host;
    StartupDeviceName() = device;
}

int TBasicPortAudioIO::StreamChannels(int device, int maxChannels) const {
    if (PA_StreamType == 0) return 2;
    // An ALSA plugin device ("default", a desktop sound server's) reports the most
    // channels the plugin takes (64 for PipeWire's, PortAudio's cap of 128 for
    // others): channels no interface has, unpositioned, which the server would mix
    // down on every block. Such a device gets the stereo mix alone.
    if (IsAlsaPlugin(device)) return std::min(maxChannels, 2);
    return maxChannels;
}

PaHostApiTypeId TBasicPortAudioIO::OutputHostType() const {
    const PaDeviceInfo* info = FInitialized && PA_OutputDevice >= 0 ? Pa_GetDeviceInfo(PA_OutputDevice) : nullptr;
    const PaHostApiInfo* host = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    return host ? host->type : paInDevelopment;
}

bool TBasicPortAudioIO::IsAlsaPlugin(int device) const {
    const PaDeviceInfo* info = FInitialized && device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
    const PaHostApiInfo* host = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    // PortAudio names an ALSA card's own devices "<card>: <device> (hw:c,d)".
    return host && host->type == paALSA && !std::strstr(info->name, "(hw:");
}

double TBasicPortAudioIO::SuggestedLatency(int device, bool input) const {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    const double low = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    // A sound server's plugin device plays from a buffer that the callback thread
    // fills: a few milliseconds of it run dry whenever that thread wakes late.
    return IsAlsaPlugin(device) ? std::max(low, kAlsaPluginLatency) : low;
}

bool TBasicPortAudioIO::InputToOpen(int device) const {
    if (device == -1) return false;
    if (PA_InputWanted) return true;
    const PaDeviceInfo* info = FInitialized ? Pa_GetDeviceInfo(device) : nullptr;
    const PaHostApiInfo* host = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    return host && host->type == paJACK;
}

PaError TBasicPortAudioIO::OpenStream(bool withInput) {
    const PaError e = Pa_OpenStream(&FStream, withInput ? &FInputParameters : nullptr, &FOutputParameters,
                                    PA_SampleRate.load(), kBlockFrames, paNoFlag, FCallback, this);
    if (e != paNoError) FStream = nullptr;
    FInputOpen = e == paNoError && withInput;
    return e;
}

PaError TBasicPortAudioIO::StartOrClose() {
    // ALSA's callback thread is an ordinary one unless asked: on a busy machine it
    // then wakes too late for the device (where the system allows it, it runs real-time).
    if (OutputHostType() == paALSA) PaAlsa_EnableRealtimeScheduling(FStream, 1);
    const PaError e = Pa_StartStream(FStream);
    if (e != paNoError) {
        Pa_CloseStream(FStream);
        FStream = nullptr;
        FInputOpen = false;
    }
    return e;
}

PaError TBasicPortAudioIO::OpenAsWished() {
    const bool withInput = InputToOpen(FStreamInput) && !FInputFailed;
    const PaError e = OpenStream(withInput);
    if (e == paNoError || !withInput) return e;
    // Without the input: when that opens, the input device alone is at fault.
    if (OpenStream(false) != paNoError) return e;
    FInputFailed = true;
    ShowMessage("The input device \"" + GetDeviceName(FStreamInput) + "\" cannot be opened: " + Pa_GetErrorText(e) +
                    ". The stream goes on without it.",
                TMessageKind::Error);
    return paNoError;
}

int TBasicPortAudioIO::PA_open_and_start_Stream() {
    FInputFailed = false;
    FOpenFailureTold = false;
    const bool hasInput = PA_InputDevice != -1 && GetMaxInputChannels(PA_InputDevice) > 0;
    if (hasInput) {
        InputMaxChannels = GetMaxInputChannels(PA_InputDevice);
        FInputParameters.device = PA_InputDevice;
        FInputParameters.channelCount = StreamChannels(PA_InputDevice, InputMaxChannels);
        FInputParameters.suggestedLatency = SuggestedLatency(PA_InputDevice, true);
    }
    // A stale count after switching to an output-only device would make the pass read past the input.
    PA_NumInputChannels = hasInput ? FInputParameters.channelCount : 0;
    // While the input is closed the pass reads this in its place: as wide as the input.
    const std::size_t silence = static_cast<std::size_t>(std::max(2, PA_NumInputChannels.load())) * kBlockFrames;
    if (FSilenceBuffer.size() < silence) FSilenceBuffer.assign(silence, 0.0f);
    const bool withInput = InputToOpen(hasInput ? PA_InputDevice : -1);

    if (PA_OutputDevice == -1) {
        PA_NumOutputChannels = 0;
        ShowMessage("There is no audio output device: Wavory cannot play sound.", TMessageKind::Error);
        FOpenFailureTold = true;
        return -2;
    }
    OutputMaxChannels = GetMaxOutputChannels(PA_OutputDevice);
    if (OutputMaxChannels < 2) {
        // The mix is stereo: a one-channel output cannot carry it.
        PA_NumOutputChannels = 0;
        ShowMessage("The output device \"" + GetDeviceName(PA_OutputDevice) + "\" has " + Str(OutputMaxChannels) +
                        (OutputMaxChannels == 1 ? " channel" : " channels") + "; Wavory needs a stereo output device.",
                    TMessageKind::Error);
        FOpenFailureTold = true;
        return paInvalidChannelCount;
    }
    FOutputParameters.device = PA_OutputDevice;
    FOutputParameters.channelCount = StreamChannels(PA_OutputDevice, OutputMaxChannels);
    FOutputParameters.suggestedLatency = SuggestedLatency(PA_OutputDevice, false);
    PA_NumOutputChannels = FOutputParameters.channelCount;

    // With more than one pair, the first pair carries the mix until the user picks another.
    if (PA_NumInputChannels > 2 && PA_ActiveStereoInput == 0) PA_ActiveStereoInput = 1;
    if (PA_NumOutputChannels > 2 && PA_ActiveStereoOutput == 0) PA_ActiveStereoOutput = 1;

    const PaStreamParameters* input = withInput ? &FInputParameters : nullptr;
    StreamTimeBase = -1.0;
    StreamTime = 0;
    LastCallbackStartNs = 0;  // a restart is no late callback
    // Most devices take 44100 Hz: opening the stream at once spares the separate
    // format check, which opens the device once more (a sound server's client, tens
    // of milliseconds). Only when that fails do the checks below choose the rate.
    PA_SampleRate = 44100;
    PaError e = OpenStream(withInput);
    if (e != paNoError) {
        e = Pa_IsFormatSupported(input, &FOutputParameters, kRates[0]);
        if (e != paFormatIsSupported) {
            const std::string at44100 = Pa_GetErrorText(e);
            PA_SampleRate = 48000;
            e = Pa_IsFormatSupported(input, &FOutputParameters, kRates[1]);
            if (e != paFormatIsSupported) {
                // A device that runs at one rate of its own (a JACK server at 96 kHz, say) is opened at that rate.
                const double own = Pa_GetDeviceInfo(PA_OutputDevice)->defaultSampleRate;
                const bool tryOwn = own > 0 && own != kRates[0] && own != kRates[1];
                if (tryOwn) e = Pa_IsFormatSupported(input, &FOutputParameters, own);
                if (!tryOwn || e != paFormatIsSupported) {
                    ShowMessage("The output device \"" + GetDeviceName(PA_OutputDevice) +
                                    "\" cannot be opened at 44100 Hz nor at 48000 Hz" +
                                    (tryOwn ? " nor at its own " + Str(std::llround(own)) + " Hz" : std::string()) +
                                    " (PortAudio: " + at44100 + ").",
                                TMessageKind::Error);
                    FOpenFailureTold = true;
                    PA_SampleRate = 44100;
                    return e;
                }
                PA_SampleRate = static_cast<std::uint32_t>(std::llround(own));
                LogLine("The output device \"" + GetDeviceName(PA_OutputDevice) +
                        "\" cannot be opened at 44100 Hz nor at 48000 Hz (" + at44100 + "): the stream runs at its own " +
                        Str(std::llround(own)) + " Hz.");
            } else {
                LogLine("The output device \"" + GetDeviceName(PA_OutputDevice) + "\" cannot be opened at 44100 Hz (" +
                        at44100 + "): the stream runs at 48000 Hz.");
            }
        }
        e = OpenStream(withInput);
    }
    if (e != paNoError) return e;
    const PaHostApiInfo* host = Pa_GetHostApiInfo(Pa_GetDeviceInfo(PA_OutputDevice)->hostApi);
    FStreamHostType = host ? host->type : paInDevelopment;
    FStartedNs = SteadyNs();
    e = StartOrClose();
    if (e != paNoError) return e;
    FIsRunning = true;
    FResting = false;
    FWakeFailed = false;
    FStreamHostAPI = Pa_GetDeviceInfo(PA_OutputDevice)->hostApi;
    FStreamInput = hasInput ? PA_InputDevice : -1;
    FStreamOutput = PA_OutputDevice;
    return 0;
}

int TBasicPortAudioIO::PA_stop_and_close_Stream() {
    FIsRunning = false;
    const bool resting = FResting;
    FResting = false;
    FWakeFailed = false;
    FInputOpen = false;
    if (!FStream) return 0;  // never opened, closed already, or closed for a rest
    PaError e = resting ? paNoError : Pa_StopStream(FStream);
    if (e != paNoError)
        ShowMessage(std::string("The audio stream could not be stopped (PortAudio: ") + Pa_GetErrorText(e) + ").",
                    TMessageKind::Error);
    e = Pa_CloseStream(FStream);
    FStream = nullptr;
    if (e != paNoError)
        ShowMessage(std::string("The audio stream could not be closed (PortAudio: ") + Pa_GetErrorText(e) + ").",
                    TMessageKind::Error);
    return e;
}

int TBasicPortAudioIO::PA_RestStream() {
    if (!FIsRunning || !FStream || FResting) return 0;
    // Nothing is heard at rest, so nothing need drain: aborting is quicker than a stop.
    const PaError e = Pa_AbortStream(FStream);
    if (e != paNoError) return e;
    FResting = true;
    CpuLoad = 0.0;
    return 0;
}

int TBasicPortAudioIO::PA_ReleaseRestingStream() {
    // On JACK itself the stream stays open: others may have connected to its ports.
    if (!FResting || !FStream || FStreamHostType == paJACK) return 0;
    const PaError e = Pa_CloseStream(FStream);
    FStream = nullptr;
    FInputOpen = false;
    return e;
}

int TBasicPortAudioIO::PA_WakeStream() {
    if (!FResting) return 0;
    FResting = false;
    LastCallbackStartNs = 0;  // the rest is no late callback
    FStartedNs = SteadyNs();
    PaError e = paNoError;
    // A stream kept open through the rest opens anew when its input is wanted otherwise.
    if (FStream && FInputOpen != (InputToOpen(FStreamInput) && !FInputFailed)) {
        Pa_CloseStream(FStream);
        FStream = nullptr;
    }
    if (!FStream) e = OpenAsWished();
    if (FStream) e = StartOrClose();
    // A device that went away during the rest is found lost like one that went away while running.
    FWakeFailed = e != paNoError;
    PostWindowMessage(WakeNotifyHandle, UM_STREAMAWAKE, 0, 0);
    return e;
}

int TBasicPortAudioIO::PA_SetInputWanted(bool wanted) {
    PA_InputWanted = wanted;
    // An input that failed to open is tried again once it was let go and is wanted anew.
    if (!wanted) FInputFailed = false;
    // A resting stream takes the wish when it wakes; a running one drops an unwanted
    // input only then too, so that nothing heard is cut for it.
    if (!FIsRunning || FResting || !FStream || FInputOpen || FInputFailed || !InputToOpen(FStreamInput)) return 0;
    Pa_AbortStream(FStream);
    Pa_CloseStream(FStream);
    FStream = nullptr;
    FInputOpen = false;
    LastCallbackStartNs = 0;  // the reopen is no late callback
    FStartedNs = SteadyNs();
    PaError e = OpenAsWished();
    const PaError inputError = FInputFailed ? paInvalidDevice : paNoError;
    if (e == paNoError) e = StartOrClose();
    // A device that went away meanwhile is found lost like one that went away while running.
    FWakeFailed = e != paNoError;
    return inputError != paNoError ? inputError : e;
}

bool TBasicPortAudioIO::StreamWentAway() const {
    if (!FIsRunning || FResting) return false;
    if (FWakeFailed) return true;
    if (!FStream) return false;
    if (Pa_IsStreamActive(FStream) == 0) return true;
    const std::int64_t last = std::max(LastCallbackStartNs.load(std::memory_order_relaxed), FStartedNs.load());
    return SteadyNs() - last > StallLimitNs;
}

void TBasicPortAudioIO::ReleaseLostStream() {
    FIsRunning = false;
    FResting = false;
    FWakeFailed = false;
    FDeviceLost = true;
    FInputOpen = false;
    PaStream* lost = FStream;
    FStream = nullptr;
    if (!lost) return;
    // PortAudio's JACK host waits ten minutes for a server that has gone to stop
    // the stream: that stream is left as it is.
    if (FStreamHostType == paJACK) return;
    // Its ALSA host can wait for ever: a callback thread whose device went away
    // with its sound server loops without end, and cannot be cancelled. The stream
    // is let go of on a thread of its own, so that the caller goes on at once.
    std::thread([lost] {
        Pa_AbortStream(lost);
        Pa_CloseStream(lost);
    }).detach();
}

void TBasicPortAudioIO::FillDeviceLists(TDeviceList& hostList, TDeviceList& inputList, TDeviceList& outputList,
                                        int h) {
    hostList.Clear();
    for (int i = 0; i < FHostAPIcount; ++i) hostList.Items.push_back(GetHostAPIName(i));
    hostList.ItemIndex = h;
    inputList.Clear();
    outputList.Clear();
    const int count = GetHostAPIDeviceCount(h);
    if (count <= 0) return;
    PA_HostAPI = h;
    PA_InputDevice = -1;
    for (int i = 0; i < count; ++i) {
        const int d = HostAPIDeviceToDeviceIndex(h, i);
        const std::string entry = Str(d) + " = " + GetDeviceName(d);
        if (GetMaxInputChannels(d) > 0) inputList.Items.push_back(entry);
        if (GetMaxOutputChannels(d) > 0) outputList.Items.push_back(entry);
    }
    SelectInputDeviceFromList(inputList);
    SelectOutputDeviceFromList(outputList);
    SelectHostAPI(h);
    ApplyStartupDevice(h, &inputList, &outputList);
}

void TBasicPortAudioIO::FillDefaultDeviceLists(TDeviceList& hostList, TDeviceList& inputList,
                                               TDeviceList& outputList) {
    // The devices of the stream that runs, or ran last (stopped, or lost when its device went away).
    if (FStreamHostAPI < 0) {
        FillDeviceLists(hostList, inputList, outputList, StartupHostAPI());
        return;
    }
    const int input = FStreamInput, output = FStreamOutput;
    FillDeviceLists(hostList, inputList, outputList, FStreamHostAPI);
    const auto choose = [](TDeviceList& list, int device, int& chosen) {
        for (std::size_t i = 0; i < list.Items.size(); ++i)
            if (DeviceNumberFromEntry(list.Items[i]) == device) {
                list.ItemIndex = static_cast<int>(i);
                chosen = device;
            }
    };
    choose(inputList, input, PA_InputDevice);
    choose(outputList, output, PA_OutputDevice);
}

void TBasicPortAudioIO::SelectDevicesByName(const std::string& host, const std::string& input,
                                            const std::string& output, std::vector<std::string>& fallbacks) {
    if (!FInitialized) return;
    int h = -1;
    for (int i = 0; i < Pa_GetHostApiCount(); ++i)
        if (!host.empty() && GetHostAPIName(i) == host && GetHostAPIDeviceCount(i) > 0) h = i;
    if (h < 0) {
        h = Pa_GetDefaultHostApi();
        if (!host.empty())
            fallbacks.push_back("The audio interface \"" + host + "\" is not there now; the default \"" +
                                GetHostAPIName(h) + "\" is used.");
    }
    SelectHostAPI(h);
    if (FHostDeviceCount <= 0) return;
    const auto find = [this, h](const std::string& name, bool wantInput) {
        for (int i = 0; !name.empty() && i < GetHostAPIDeviceCount(h); ++i) {
            const int d = HostAPIDeviceToDeviceIndex(h, i);
            const int channels = wantInput ? GetMaxInputChannels(d) : GetMaxOutputChannels(d);
            if (channels > 0 && GetDeviceName(d) == name) return d;
        }
        return -1;
    };
    const auto pick = [&](const std::string& name, bool wantInput, int& device) {
        const int d = find(name, wantInput);
        if (d >= 0) {
            device = d;
        } else if (!name.empty()) {
            fallbacks.push_back(std::string("The ") + (wantInput ? "input" : "output") + " device \"" + name +
                                "\" is not there now; the default \"" + GetDeviceName(device) + "\" is used.");
        }
    };
    pick(input, true, PA_InputDevice);
    pick(output, false, PA_OutputDevice);
}

std::string TBasicPortAudioIO::StreamHostAPIName() const {
    return FStreamHostAPI >= 0 ? GetHostAPIName(FStreamHostAPI) : std::string();
}

std::string TBasicPortAudioIO::StreamInputName() const {
    return FStreamInput >= 0 ? GetDeviceName(FStreamInput) : std::string();
}

std::string TBasicPortAudioIO::StreamOutputName() const {
    return FStreamOutput >= 0 ? GetDeviceName(FStreamOutput) : std::string();
}

int DeviceNumberFromEntry(const std::string& entry) {
    long long n = 0;
    for (char c : entry) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > 1'000'000) break;  // no device index is that large
    }
    return static_cast<int>(n);
}

void TBasicPortAudioIO::SelectInputDeviceFromList(TDeviceList& list) {
    if (list.Items.empty()) return;
    if (list.ItemIndex < 0 || list.ItemIndex >= static_cast<int>(list.Items.size())) list.ItemIndex = 0;
    PA_InputDevice = DeviceNumberFromEntry(list.Items[list.ItemIndex]);
}

void TBasicPortAudioIO::SelectOutputDeviceFromList(TDeviceList& list) {
    if (list.Items.empty()) return;
    if (list.ItemIndex < 0 || list.ItemIndex >= static_cast<int>(list.Items.size())) list.ItemIndex = 0;
    PA_OutputDevice = DeviceNumberFromEntry(list.Items[list.ItemIndex]);
}

std::string TBasicPortAudioIO::GetHostAPIName(int h) const {
    const PaHostApiInfo* info = FInitialized ? Pa_GetHostApiInfo(h) : nullptr;
    return info ? info->name : "";
}

int TBasicPortAudioIO::GetHostAPIDeviceCount(int h) const {
    const PaHostApiInfo* info = FInitialized ? Pa_GetHostApiInfo(h) : nullptr;
    return info ? info->deviceCount : -1;
}

int TBasicPortAudioIO::HostAPIDeviceToDeviceIndex(int h, int i) const {
    return FInitialized ? Pa_HostApiDeviceIndexToDeviceIndex(h, i) : paNoDevice;
}

int TBasicPortAudioIO::GetMaxInputChannels(int d) const {
    const PaDeviceInfo* info = FInitialized && d >= 0 ? Pa_GetDeviceInfo(d) : nullptr;
    return info ? info->maxInputChannels : 0;
}

int TBasicPortAudioIO::GetMaxOutputChannels(int d) const {
    const PaDeviceInfo* info = FInitialized && d >= 0 ? Pa_GetDeviceInfo(d) : nullptr;
    return info ? info->maxOutputChannels : 0;
}

std::string TBasicPortAudioIO::GetDeviceName(int d) const {
    // PortAudio on Linux already speaks UTF-8: no conversion.
    const PaDeviceInfo* info = FInitialized && d >= 0 ? Pa_GetDeviceInfo(d) : nullptr;
    return info ? info->name : "";
}

std::string TBasicPortAudioIO::GetVersionInt() const { return "PA version int:   " + Str(Pa_GetVersion()); }

std::string TBasicPortAudioIO::GetVersionText() const {
    return std::string("PA version text:   \r\n") + Pa_GetVersionText();
}

std::string TBasicPortAudioIO::GetHostAPIcountStr() const {
    return "Host API count (ok if positive): " + Str(FHostAPIcount);
}

std::string TBasicPortAudioIO::GetHostAPIlist() const {
    std::string text;
    for (int i = 0; i < FHostAPIcount; ++i) {
        if (i > 0) text += "\r\n";
        text += "  Host API " + Str(i) + ":  " + Str(GetHostAPIDeviceCount(i)) + " devices " + GetHostAPIName(i);
    }
    return text;
}

std::string TBasicPortAudioIO::GetLastHostErrorText() const {
    const PaHostErrorInfo* info = FInitialized ? Pa_GetLastHostErrorInfo() : nullptr;
    return info && info->errorText ? info->errorText : "";
}

std::string TBasicPortAudioIO::PA_CpuLoadStr() const {
    const std::int64_t v = RoundLimited(CpuLoad.load() * 1000.0, 0, 1'000'000);
    return Str(v / 10) + "," + Str(v % 10) + " %";
}

std::string TBasicPortAudioIO::PA_TimeStr() const {
    const std::int32_t s = StreamTime.load();
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
    return text;
}

std::string ShortHostAPIName(const std::string& name) {
    if (name == "Windows DirectSound") return "DirectX";
    if (name == "Windows WASAPI") return "WASAPI";
    if (name == "Windows WDM-KS") return "WDM-KS";
    if (name == "JACK Audio Connection Kit") return "JACK";
    return name;
}

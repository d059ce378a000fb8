// The stream's keeper: lets it rest while nothing needs it, wakes it when
// something does, opens its input only while the input is wanted, and takes the
// loss of its device in hand. Panels show its state and send it their commands;
// the policy is here, beside the engine, not in a widget's timer.
#pragma once

#include "device/BasicPortAudioIOobject.h"
#include "platform/Observers.h"
#include "platform/WindowMessages.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The stream as the supervisor drives it; a device backend offers this much.
// GUI thread, every call.
class TSupervisedStream {
public:
    virtual ~TSupervisedStream() = default;
    // Opens and starts the stream on the chosen devices; 0 when it runs.
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual bool Running() const = 0;
    // Rest: the stream stops calling back; 0 when it rests. A resting stream's devices
    // can be let go (ReleaseResting); Wake runs it again (0 when it runs) and posts
    // UM_STREAMAWAKE to the handle given to NotifyWakes.
    virtual int Rest() = 0;
    virtual int ReleaseResting() = 0;
    virtual int Wake() = 0;
    virtual bool Resting() const = 0;
    virtual void NotifyWakes(TWindowHandle handle) = 0;
    // The input device opens only while wanted; 0, or the error that kept it closed.
    virtual int SetInputWanted(bool wanted) = 0;
    virtual bool InputOpen() const = 0;
    // The running stream stopped by itself (device unplugged, server gone); ReleaseLost
    // lets go of it without waiting on it.
    virtual bool WentAway() const = 0;
    virtual void ReleaseLost() = 0;
    // The name of the output device in use, for the user.
    virtual std::string OutputName() const = 0;
    // A lost server comes back for this stream only after the program starts again.
    virtual bool LostUntilRestart() const = 0;
    // The host interfaces and devices as the stream would open now.
    virtual void FillDeviceLists(TDeviceList& hosts, TDeviceList& inputs, TDeviceList& outputs) = 0;
    // A stream that reconnects to its server by itself reports the server going
    // (false) and coming back (true) on the GUI thread.
    virtual void SetServerListener(std::function<void(bool up)>) {}
    // The sound server's name, for the user (empty where the stream has none of its own).
    virtual std::string ServerName() const { return {}; }
};

// The PortAudio stream object under the supervisor.
class TPortAudioStream : public TSupervisedStream {
public:
    explicit TPortAudioStream(TBasicPortAudioIO& io) : FIO(io) {}
    int Open() override { return FIO.PA_open_and_start_Stream(); }
    int Close() override { return FIO.PA_stop_and_close_Stream(); }
    bool Running() const override { return FIO.PA_IsRunning(); }
    int Rest() override { return FIO.PA_RestStream(); }
    int ReleaseResting() override { return FIO.PA_ReleaseRestingStream(); }
    int Wake() override { return FIO.PA_WakeStream(); }
    bool Resting() const override { return FIO.PA_IsResting(); }
    void NotifyWakes(TWindowHandle handle) override { FIO.WakeNotifyHandle = handle; }
    int SetInputWanted(bool wanted) override { return FIO.PA_SetInputWanted(wanted); }
    bool InputOpen() const override { return FIO.PA_InputOpen(); }
    bool WentAway() const override { return FIO.StreamWentAway(); }
    void ReleaseLost() override { FIO.ReleaseLostStream(); }
    std::string OutputName() const override { return FIO.GetDeviceName(FIO.PA_OutputDevice); }
    bool LostUntilRestart() const override { return FIO.StreamHostType() == paJACK; }
    void FillDeviceLists(TDeviceList& hosts, TDeviceList& inputs, TDeviceList& outputs) override {
        FIO.FillDefaultDeviceLists(hosts, inputs, outputs);
    }

private:
    TBasicPortAudioIO& FIO;
};

// What the supervisor tells its observers (GUI thread).
enum class TStreamEvent {
    Tick,       // a look at the stream (every 100 ms while it runs): clock and load moved
    Rested,     // nothing needs the stream: it rests, and the ticks stop
    Woken,      // it runs again
    Stopped,    // stopped for the audio settings to be edited (PAactive false)
    Restarted,  // opened anew on the chosen devices (PAactive true): pairs and rate may differ
    WentAway,   // its device went away: audio off, recordings completed
    ServerLost,  // the sound server went away: the stream waits for it, recordings paused
    ServerBack,  // the server is back and the stream plays on (its rate may differ)
};

// What the supervisor asks of the engine it keeps the stream for.
struct TStreamClient {
    // The stream has work: a file plays, a tone or the input is on, or a strip records.
    std::function<bool()> StreamNeeded;
    // The input is listened to or recorded.
    std::function<bool()> InputNeeded;
    // The device went away: every recording ends as if its button were released.
    std::function<void()> EndRecordings;
    // The stream was opened anew: what plays goes on at its rate.
    std::function<void()> StreamReopened;
    // The server went away: recordings end; it came back: they go on in new takes.
    std::function<void()> ServerLost;
    std::function<void()> ServerBack;
};

class TStreamSupervisor : public TMessageWindow {
public:
    static constexpr int kTickMs = 100;

    TStreamSupervisor(TSupervisedStream& stream, TStreamClient client);
    ~TStreamSupervisor() override;
    // Keeps another stream from now on (the user chose another way to the sound system).
    void SetStream(TSupervisedStream& stream);

    // PAactive: the stream is meant to run (false while its settings are edited or
    // after its device went away).
    bool Active() const { return FActive; }
    // The stream's sound server went away and has not come back yet.
    bool ServerDown() const { return FServerDown; }

    // Commands (GUI thread).
    // Something needs the stream or its input now: wake it, or open the input.
    void Wake();
    // The audio settings are being edited: the stream was stopped for it.
    void SettingsEditStarted();
    // The stream was opened anew (new settings, remembered devices): audio on again.
    void StreamReopened();

    // One look at the stream: the policy's step, which the timer takes every 100 ms
    // while the stream is active and awake. Public so that tests step it.
    void Tick();
    // Null without an application (offline tests step Tick themselves).
    QTimer* Timer() const { return FTimer.get(); }
    // The timer is made with the supervisor when the application exists, else by this
    // call once it does (a stream opened before the window).
    void MakeTimer();

    // The stream rests once nothing has needed it for this long: after it was
    // needed, long enough for the meters to fall; at the start, sooner.
    int RestAfterMs = 5000;
    int RestAtStartMs = 1000;

    int AddObserver(std::function<void(TStreamEvent)> observer);
    void RemoveObserver(int id);

    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

private:
    void StartTicks();
    void StopTicks();
    void WentAway();
    void ServerChanged(bool up);
    void Notify(TStreamEvent event);

    TSupervisedStream* FStreamPtr;
    TSupervisedStream& Stream() const { return *FStreamPtr; }
    TStreamClient FClient;
    std::unique_ptr<QTimer> FTimer;
    bool FTicksWanted = true;
    bool FActive = true;
    // Steady-clock milliseconds since the stream was last needed (-1: it is now).
    std::int64_t FUnneededSinceMs = -1;
    bool FNeededOnce = false;
    bool FServerDown = false;
    TObservers<TStreamEvent> FObservers;
};

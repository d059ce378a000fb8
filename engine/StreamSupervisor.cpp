#include "engine/StreamSupervisor.h"

#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/ThreadCheck.h"

#include <QCoreApplication>

#include <chrono>

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TStreamSupervisor::TStreamSupervisor(TSupervisedStream& stream, TStreamClient client)
    : FStream(stream), FClient(std::move(client)) {
    FStream.NotifyWakes(Handle());
    if (QCoreApplication::instance()) {
        FTimer = std::make_unique<QTimer>();
        FTimer->setInterval(kTickMs);
        QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Tick(); });
        FTimer->start();
    }
}

TStreamSupervisor::~TStreamSupervisor() { FStream.NotifyWakes(0); }

int TStreamSupervisor::AddObserver(std::function<void(TStreamEvent)> observer) {
    return FObservers.Add(std::move(observer));
}

void TStreamSupervisor::RemoveObserver(int id) { FObservers.Remove(id); }

void TStreamSupervisor::Notify(TStreamEvent event) { FObservers.Notify(event); }

void TStreamSupervisor::StartTicks() {
    if (FTimer) FTimer->start();
}

void TStreamSupervisor::StopTicks() {
    if (FTimer) FTimer->stop();
}

void TStreamSupervisor::Wake() {
    WAVORY_ASSERT_GUI_THREAD();
    if (!FActive) return;
    FStream.SetInputWanted(FClient.InputNeeded && FClient.InputNeeded());
    FStream.Wake();
}

void TStreamSupervisor::SettingsEditStarted() {
    WAVORY_ASSERT_GUI_THREAD();
    FActive = false;
    Notify(TStreamEvent::Stopped);
}

void TStreamSupervisor::StreamReopened() {
    WAVORY_ASSERT_GUI_THREAD();
    FUnneededSinceMs = -1;
    if (FClient.StreamReopened) FClient.StreamReopened();
    FActive = true;
    StartTicks();
    Notify(TStreamEvent::Restarted);
}

void TStreamSupervisor::Tick() {
    WAVORY_ASSERT_GUI_THREAD();
    if (FStream.WentAway()) WentAway();
    if (!FActive) {
        Notify(TStreamEvent::Tick);
        // Nothing moves until the stream runs again (StreamReopened starts the ticks).
        StopTicks();
        return;
    }
    const std::int64_t now = SteadyMs();
    // An input switched on by any way opens the input device of the running stream.
    if (!FStream.Resting() && !FStream.InputOpen() && FClient.InputNeeded && FClient.InputNeeded()) Wake();
    const bool needed = FClient.StreamNeeded && FClient.StreamNeeded();
    if (needed || FStream.Resting()) {
        FUnneededSinceMs = -1;
        FNeededOnce = FNeededOnce || !FStream.Resting();
    } else if (FUnneededSinceMs < 0) {
        FUnneededSinceMs = now;
    } else if (now - FUnneededSinceMs >= (FNeededOnce ? RestAfterMs : RestAtStartMs) && FStream.Rest() == 0) {
        // Nothing to hear, show or record: the stream and its clock rest until woken.
        // The device goes too: a stopped stream still costs a sound server's client,
        // and opening it again is quick enough for a hand-over.
        FStream.ReleaseResting();
        FUnneededSinceMs = -1;
        StopTicks();
        Notify(TStreamEvent::Rested);
        return;
    }
    Notify(TStreamEvent::Tick);
}

void TStreamSupervisor::WentAway() {
    const std::string device = FStream.OutputName();
    const bool untilRestart = FStream.LostUntilRestart();
    FStream.ReleaseLost();
    FActive = false;
    // Recordings end as if their buttons were released: what reached them is kept.
    if (FClient.EndRecordings) FClient.EndRecordings();
    Notify(TStreamEvent::WentAway);
    std::string text = "The audio device \"" + device +
                       "\" went away. Wavory keeps the file, its place and its settings; recordings in progress "
                       "have been completed. When the device is back, press \"Activate new Settings\".";
    if (untilRestart)
        text += "\r\n\r\nPortAudio reaches a JACK server that was restarted only after Wavory is started again; "
                "another audio interface can be activated now.";
    LogLine(text);
    ShowMessage(text, TMessageKind::Warning);
}

void TStreamSupervisor::HandleMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) {
    if (msg != UM_STREAMAWAKE) return;
    FUnneededSinceMs = -1;
    StartTicks();
    Notify(TStreamEvent::Woken);
}

/*
 * Drives the supervised stream from the GUI thread through a 100 ms timer whose Tick is the
 * policy's step: it handles a lost device, opens the input when the client wants it, and after a
 * quiet spell rests the stream, releases its devices and stops the ticks. A UM_STREAMAWAKE
 * message, posted by the stream when it wakes, starts the ticks again, and so do StreamReopened
 * and a returning server. The wake handle and the server listener are bound in the constructor and
 * SetStream and unbound in the destructor. Observers hear each step as a TStreamEvent.
 */
#include "engine/StreamSupervisor.h"

#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/ThreadCheck.h"

#include <QCoreApplication>

#include <chrono>

namespace {

// Monotonic milliseconds, so a change of the wall clock cannot shorten or stretch the rest delay;
// only differences of these values are used.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TStreamSupervisor::TStreamSupervisor(TSupervisedStream& stream, TStreamClient client)
    : FStreamPtr(&stream), FClient(std::move(client)) {
    Stream().NotifyWakes(Handle());
    Stream().SetServerListener([this](bool up) { ServerChanged(up); });
    // Without a Qt application no timer is made here; MakeTimer is called again once one exists,
    // and until then Tick is stepped by hand.
    MakeTimer();
}

void TStreamSupervisor::MakeTimer() {
    // A second call keeps the first timer.
    if (FTimer || !QCoreApplication::instance()) return;
    FTimer = std::make_unique<QTimer>();
    FTimer->setInterval(kTickMs);
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Tick(); });
    // StartTicks or StopTicks may have run before the timer existed, and FTicksWanted carries that
    // choice over; it starts true, so a new supervisor ticks at once.
    if (FTicksWanted) FTimer->start();
}

void TStreamSupervisor::SetStream(TSupervisedStream& stream) {
    WAVORY_ASSERT_GUI_THREAD();
    // The old stream is unhooked first, so it no longer posts to this window or reports its server
    // here.
    Stream().NotifyWakes(0);
    Stream().SetServerListener({});
    FStreamPtr = &stream;
    // A server outage belonged to the old stream; without this reset, a first 'down' report from
    // the new one would be dropped by ServerChanged's check for repeated states.
    FServerDown = false;
    Stream().NotifyWakes(Handle());
    Stream().SetServerListener([this](bool up) { ServerChanged(up); });
}

TStreamSupervisor::~TStreamSupervisor() {
    Stream().NotifyWakes(0);
    Stream().SetServerListener({});
}

int TStreamSupervisor::AddObserver(std::function<void(TStreamEvent)> observer) {
    return FObservers.Add(std::move(observer));
}

void TStreamSupervisor::RemoveObserver(int id) { FObservers.Remove(id); }

void TStreamSupervisor::Notify(TStreamEvent event) { FObservers.Notify(event); }

void TStreamSupervisor::StartTicks() {
    FTicksWanted = true;
    if (FTimer) FTimer->start();
}

void TStreamSupervisor::StopTicks() {
    FTicksWanted = false;
    if (FTimer) FTimer->stop();
}

void TStreamSupervisor::Wake() {
    WAVORY_ASSERT_GUI_THREAD();
    // While inactive (settings being edited, or the device gone), nothing is woken until
    // StreamReopened.
    if (!FActive) return;
    // The input is decided before the wake, so the stream runs with its input device only if it is
    // needed now; a missing InputNeeded counts as false.
    Stream().SetInputWanted(FClient.InputNeeded && FClient.InputNeeded());
    Stream().Wake();
}

void TStreamSupervisor::SettingsEditStarted() {
    WAVORY_ASSERT_GUI_THREAD();
    // The timer keeps running; the next Tick sees FActive false, sends one last Tick event and
    // stops it.
    FActive = false;
    Notify(TStreamEvent::Stopped);
}

void TStreamSupervisor::StreamReopened() {
    WAVORY_ASSERT_GUI_THREAD();
    // The quiet spell is counted from scratch for the reopened stream.
    FUnneededSinceMs = -1;
    if (FClient.StreamReopened) FClient.StreamReopened();
    FActive = true;
    StartTicks();
    Notify(TStreamEvent::Restarted);
}

void TStreamSupervisor::Tick() {
    WAVORY_ASSERT_GUI_THREAD();
    // WentAway clears FActive, so this same tick takes the inactive branch and stops the timer.
    if (Stream().WentAway()) WentAway();
    if (!FActive) {
        Notify(TStreamEvent::Tick);
        // Nothing moves until the stream runs again (StreamReopened starts the ticks).
        StopTicks();
        return;
    }
    const std::int64_t now = SteadyMs();
    // An input switched on by any way opens the input device of the running stream.
    if (!Stream().Resting() && !Stream().InputOpen() && FClient.InputNeeded && FClient.InputNeeded()) Wake();
    const bool needed = FClient.StreamNeeded && FClient.StreamNeeded();
    // A needed or resting stream is not quiet; FNeededOnce turns true once a running stream was
    // needed, and from then on the longer delay applies.
    if (needed || Stream().Resting()) {
        FUnneededSinceMs = -1;
        FNeededOnce = FNeededOnce || !Stream().Resting();
    } else if (FUnneededSinceMs < 0) {
        // The first quiet tick only notes the time. Example: quiet from 1000 ms with RestAtStartMs
        // 1000, the first tick at 2000 ms or later tries Rest; if Rest returns non-zero, the
        // stream keeps running and each later tick tries again.
        FUnneededSinceMs = now;
    } else if (now - FUnneededSinceMs >= (FNeededOnce ? RestAfterMs : RestAtStartMs) && Stream().Rest() == 0) {
        // Nothing to hear, show or record: the stream and its clock rest until woken.
        // The device goes too: a stopped stream still costs a sound server's client,
        // and opening it again is quick enough for a hand-over.
        Stream().ReleaseResting();
        FUnneededSinceMs = -1;
        // Resting, the ticks stop; UM_STREAMAWAKE from the stream's wake starts them again.
        StopTicks();
        Notify(TStreamEvent::Rested);
        return;
    }
    Notify(TStreamEvent::Tick);
}

void TStreamSupervisor::WentAway() {
    // The name and the host type are read before ReleaseLost lets go of the stream.
    const std::string device = Stream().OutputName();
    const bool untilRestart = Stream().LostUntilRestart();
    Stream().ReleaseLost();
    // Inactive until StreamReopened, so Wake and Tick leave the lost stream alone.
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

void TStreamSupervisor::ServerChanged(bool up) {
    WAVORY_ASSERT_GUI_THREAD();
    // A repeated report of the same state is ignored, so each outage is logged and announced once.
    if (up == !FServerDown) return;
    FServerDown = !up;
    const std::string server = Stream().ServerName().empty() ? "sound" : Stream().ServerName();
    if (!up) {
        // The stream reconnects by itself: nothing for the user to do, so no dialog.
        if (FClient.ServerLost) FClient.ServerLost();
        LogLine("The " + server + " server went away. Wavory keeps the file, its place and its settings, and plays on "
                "when the server is back.");
        Notify(TStreamEvent::ServerLost);
        return;
    }
    LogLine("The " + server + " server is back: Wavory plays on.");
    // Back up: the quiet spell counts anew, the client resumes at the possibly new rate, and the
    // ticks come back only if the stream is meant to run.
    FUnneededSinceMs = -1;
    if (FClient.StreamReopened) FClient.StreamReopened();
    if (FClient.ServerBack) FClient.ServerBack();
    if (FActive) StartTicks();
    Notify(TStreamEvent::ServerBack);
}

void TStreamSupervisor::HandleMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) {
    // Posted to the handle given to NotifyWakes when the stream wakes; the ticks that stopped when
    // it rested start again.
    if (msg != UM_STREAMAWAKE) return;
    FUnneededSinceMs = -1;
    StartTicks();
    Notify(TStreamEvent::Woken);
}

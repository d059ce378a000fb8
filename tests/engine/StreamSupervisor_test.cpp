// The stream's keeper on a stream of its own making: the policy without a device.
#include "engine/StreamSupervisor.h"
#include "platform/Log.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A stream that does what it is told and says what it was told.
class TFakeStream : public TSupervisedStream {
public:
    // Each override logs its name in Calls so a test can compare the exact sequence the supervisor
    // issued; the comma expressions log, update state and return 0.
    int Open() override { return Calls.push_back("open"), FRunning = true, 0; }
    int Close() override { return Calls.push_back("close"), FRunning = false, 0; }
    bool Running() const override { return FRunning; }
    int Rest() override {
        Calls.push_back("rest");
        FResting = true;
        return 0;
    }
    int ReleaseResting() override { return Calls.push_back("release"), 0; }
    // Posts UM_STREAMAWAKE to the handle given by NotifyWakes only when it was resting, and the
    // input follows the last wish set.
    int Wake() override {
        Calls.push_back("wake");
        if (FResting) PostWindowMessage(FNotify, UM_STREAMAWAKE);
        FResting = false;
        FInputOpen = FInputWanted;
        return 0;
    }
    bool Resting() const override { return FResting; }
    void NotifyWakes(TWindowHandle handle) override { FNotify = handle; }
    // Only switching the input on logs "input" and opens it at once; switching off just clears the
    // wish, and the input stays open until the next Wake copies the wish across.
    int SetInputWanted(bool wanted) override {
        FInputWanted = wanted;
        if (!wanted) return 0;
        Calls.push_back("input");
        FInputOpen = true;
        return 0;
    }
    bool InputOpen() const override { return FInputOpen; }
    bool WentAway() const override { return Gone; }
    // Clears Gone and marks the stream stopped.
    void ReleaseLost() override {
        Calls.push_back("release lost");
        Gone = false;
        FRunning = false;
    }
    std::string OutputName() const override { return "Test Out"; }
    bool LostUntilRestart() const override { return false; }
    void FillDeviceLists(TDeviceList&, TDeviceList&, TDeviceList&) override {}

    // Public so tests can read the calls, mark the device gone and check which handle was
    // registered for wakes.
    std::vector<std::string> Calls;
    bool Gone = false;
    TWindowHandle FNotify = 0;

private:
    bool FRunning = true, FResting = false, FInputWanted = false, FInputOpen = false;
};

class StreamSupervisorTest : public ::testing::Test {
protected:
    // The client callbacks read the fixture's fields, so a test steers the supervisor by setting
    // needed and input between ticks. Both rest delays are 0, so an unneeded stream rests on the
    // second tick: the first starts the time without need and the second finds it over.
    StreamSupervisorTest() {
        TStreamClient client;
        client.StreamNeeded = [this] { return needed; };
        client.InputNeeded = [this] { return input; };
        client.EndRecordings = [this] { ++recordingsEnded; };
        client.StreamReopened = [this] { ++reopened; };
        supervisor = std::make_unique<TStreamSupervisor>(stream, client);
        supervisor->RestAtStartMs = 0;
        supervisor->RestAfterMs = 0;
        // Every event the supervisor reports is kept for Saw.
        supervisor->AddObserver([this](TStreamEvent e) { events.push_back(e); });
        // Runs messages already posted so each test starts from an empty queue.
        DispatchPostedMessages();
    }
    bool Saw(TStreamEvent e) const { return std::find(events.begin(), events.end(), e) != events.end(); }

    TMessageRecorder recorder;
    // Declared before supervisor, so it is built before and destroyed after the supervisor that is
    // handed it.
    TFakeStream stream;
    bool needed = false, input = false;
    int recordingsEnded = 0, reopened = 0;
    std::vector<TStreamEvent> events;
    std::unique_ptr<TStreamSupervisor> supervisor;
};

}  // namespace

TEST_F(StreamSupervisorTest, RestsWhileNothingNeedsTheStreamAndLetsItsDeviceGo) {
    EXPECT_EQ(stream.FNotify, supervisor->Handle()) << "the stream's wakes are the supervisor's to hear";
    needed = true;
    supervisor->Tick();
    supervisor->Tick();
    EXPECT_TRUE(stream.Calls.empty()) << "needed: it runs on";
    needed = false;
    supervisor->Tick();  // the time without need starts
    supervisor->Tick();  // and is over
    EXPECT_EQ(stream.Calls, (std::vector<std::string>{"rest", "release"}));
    EXPECT_TRUE(Saw(TStreamEvent::Rested));
    // Resting, the ticks find nothing to do.
    supervisor->Tick();
    EXPECT_EQ(stream.Calls.size(), 2u);
}

// needed is false here, so two ticks rest the stream; the wake then leaves the input closed
// because input is false.
TEST_F(StreamSupervisorTest, AWakeRunsTheStreamWithTheInputOnlyWhileTheInputIsWanted) {
    supervisor->Tick();
    supervisor->Tick();
    ASSERT_TRUE(stream.Resting());
    supervisor->Wake();
    EXPECT_FALSE(stream.Resting());
    EXPECT_FALSE(stream.InputOpen());
    // Woken comes through the posted UM_STREAMAWAKE, so it is seen only after dispatch.
    DispatchPostedMessages();
    EXPECT_TRUE(Saw(TStreamEvent::Woken));

    // An input switched on by any way opens the input of the running stream at the next tick.
    input = needed = true;
    stream.Calls.clear();
    supervisor->Tick();
    // The input is opened before the stream is woken, in that order.
    EXPECT_EQ(stream.Calls, (std::vector<std::string>{"input", "wake"}));
    EXPECT_TRUE(stream.InputOpen());
}

TEST_F(StreamSupervisorTest, ADeviceThatWentAwayStopsTheAudioEndsTheRecordingsAndSaysSoOnce) {
    needed = true;
    stream.Gone = true;
    // One tick with the device gone is enough: audio goes inactive, recordings end once, and one
    // message naming the output is shown and logged.
    supervisor->Tick();
    EXPECT_FALSE(supervisor->Active());
    EXPECT_EQ(recordingsEnded, 1);
    EXPECT_TRUE(Saw(TStreamEvent::WentAway));
    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(recorder.Messages[0].rfind("The audio device \"Test Out\" went away.", 0), 0u) << recorder.Messages[0];
    EXPECT_EQ(LogHistory().back(), recorder.Messages[0]);
    // Audio off: nothing wakes the stream, later ticks say nothing more.
    stream.Calls.clear();
    // While inactive, neither a wake nor a tick touches the stream or repeats the message.
    supervisor->Wake();
    supervisor->Tick();
    EXPECT_TRUE(stream.Calls.empty());
    EXPECT_EQ(recorder.Messages.size(), 1u);

    // Opened anew on the chosen devices: audio on again, and what plays follows the rate.
    supervisor->StreamReopened();
    EXPECT_TRUE(supervisor->Active());
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(Saw(TStreamEvent::Restarted));
}

TEST_F(StreamSupervisorTest, EditingTheSettingsTurnsTheAudioOffUntilTheStreamIsReopened) {
    // Editing the settings stops the audio; a stopped stream is not rested even with nothing
    // needing it and zero delays.
    supervisor->SettingsEditStarted();
    EXPECT_FALSE(supervisor->Active());
    EXPECT_TRUE(Saw(TStreamEvent::Stopped));
    supervisor->Tick();
    supervisor->Tick();
    EXPECT_TRUE(stream.Calls.empty()) << "a stopped stream is not rested";
    supervisor->StreamReopened();
    EXPECT_TRUE(supervisor->Active());
}

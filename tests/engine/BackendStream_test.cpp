#include "engine/BackendStream.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A backend that writes down what it was asked, from whichever thread asked it.
class FakeBackend : public TAudioBackend {
public:
    TBackendKind Kind() const override { return KindValue; }
    int Open(const TBackendConfig& config, TAudioStreamProcessor*) override {
        Note(config.WithInput ? "open+input" : "open");
        if (FailOpen) {
            SetLastError("No PipeWire server answers.");
            return -111;
        }
        FOpen = true;
        FRunning = false;
        return 0;
    }
    int Start() override {
        Note("start");
        FRunning = true;
        return 0;
    }
    int Stop() override {
        Note("stop");
        FRunning = false;
        return 0;
    }
    void Close() override {
        Note("close");
        FOpen = FRunning = false;
    }
    bool IsOpen() const override { return FOpen; }
    bool IsRunning() const override { return FRunning; }
    void WatchEndpoints() override {}
    std::string LinkedOutput() const override { return "Test Sink"; }
    void Raise(TBackendEventKind kind) { Report(kind); }

    std::vector<std::string> Calls() {
        std::lock_guard lock(FMutex);
        std::vector<std::string> calls;
        calls.swap(FCalls);
        return calls;
    }
    std::vector<std::thread::id> Threads;
    bool FailOpen = false;
    TBackendKind KindValue = TBackendKind::Jack;

private:
    void Note(const std::string& call) {
        std::lock_guard lock(FMutex);
        FCalls.push_back(call);
        Threads.push_back(std::this_thread::get_id());
    }
    std::mutex FMutex;
    std::vector<std::string> FCalls;
    std::atomic<bool> FOpen{false}, FRunning{false};
};

class WakeCounter : public TMessageWindow {
public:
    void HandleMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) override { Wakes += msg == UM_STREAMAWAKE; }
    int Wakes = 0;
};

struct StreamUnderTest {
    explicit StreamUnderTest(TBackendKind kind = TBackendKind::Jack) {
        auto b = std::make_unique<FakeBackend>();
        b->KindValue = kind;
        backend = b.get();
        stream = std::make_unique<TBackendStream>(std::move(b), TBackendConfig{}, nullptr);
        stream->NotifyWakes(wakes.Handle());
        stream->AddObserver([this](TBackendStreamEvent e) { events.push_back(e); });
    }
    void Settle() {
        stream->WaitIdle();
        DispatchPostedMessages();
    }
    FakeBackend* backend = nullptr;
    WakeCounter wakes;
    std::unique_ptr<TBackendStream> stream;
    std::vector<TBackendStreamEvent> events;
};

}  // namespace

// The supervisor's commands reach the backend in order, on the worker thread, and
// their outcome comes back to the GUI thread: rest stops, release closes (a device
// reached through PortAudio), waking opens again (with what is chosen now) and says so;
// the input joins by a reopen.
TEST(BackendStream, CommandsRunInOrderOffTheCallersThread) {
    StreamUnderTest t(TBackendKind::PortAudio);
    struct Step {
        std::function<void(TBackendStream&)> command;
        std::vector<std::string> calls;
        bool running;
    };
    const Step steps[] = {
        {[](TBackendStream& s) { s.Open(); }, {"open", "start"}, true},
        {[](TBackendStream& s) { s.Rest(); }, {"stop"}, false},
        {[](TBackendStream& s) { s.Wake(); }, {"start"}, true},  // still open: it only starts
        {[](TBackendStream& s) { s.SetInputWanted(true); }, {"open+input", "start"}, true},
        {[](TBackendStream& s) { s.SetInputWanted(true); }, {}, true},  // no change, no reopen
        {[](TBackendStream& s) {
             s.Rest();
             s.ReleaseResting();
         }, {"stop", "close"}, false},
        {[](TBackendStream& s) { s.SetInputWanted(false); }, {}, false},  // resting: taken on waking
        {[](TBackendStream& s) { s.Wake(); }, {"open", "start"}, true},
        {[](TBackendStream& s) { s.Close(); }, {"close"}, false},
    };
    for (const Step& step : steps) {
        step.command(*t.stream);
        t.Settle();
        EXPECT_EQ(t.backend->Calls(), step.calls);
        EXPECT_EQ(t.stream->Running(), step.running);
    }
    EXPECT_EQ(t.wakes.Wakes, 2);
    EXPECT_FALSE(t.stream->InputOpen());
    for (std::thread::id id : t.backend->Threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(t.events.front(), TBackendStreamEvent::Opening);
    EXPECT_EQ(std::count(t.events.begin(), t.events.end(), TBackendStreamEvent::Opened), 4);  // each open or wake
}

// At rest a PipeWire stream stays in the graph, inactive (the server suspends it), and a
// JACK client keeps its ports, stopped (it hands the server silence): waking either is a
// start, not an open.
TEST(BackendStream, ARestingPipeWireOrJackStreamIsKeptAndOnlyStarts) {
    for (const TBackendKind kind : {TBackendKind::PipeWire, TBackendKind::Jack}) {
        SCOPED_TRACE(static_cast<int>(kind));
        StreamUnderTest t(kind);
        t.stream->Open();
        t.Settle();
        t.backend->Calls();
        t.stream->Rest();
        t.stream->ReleaseResting();
        t.Settle();
        EXPECT_EQ(t.backend->Calls(), (std::vector<std::string>{"stop"}));
        t.stream->Wake();
        t.Settle();
        EXPECT_EQ(t.backend->Calls(), (std::vector<std::string>{"start"}));
        EXPECT_TRUE(t.stream->Running());
        EXPECT_EQ(t.wakes.Wakes, 1);
    }
}

TEST(BackendStream, AFailedOpenIsReportedWithItsReason) {
    StreamUnderTest t;
    t.backend->FailOpen = true;
    t.stream->Open();
    t.Settle();
    EXPECT_FALSE(t.stream->Running());
    EXPECT_EQ(t.stream->LastResult(), -111);
    EXPECT_EQ(t.stream->LastError(), "No PipeWire server answers.");
    EXPECT_EQ(t.events.back(), TBackendStreamEvent::OpenFailed);
}

// The supervisor hears of the server once each way however often the backend says
// so, logs it, and marks the stream lost only for a lost stream (not a lost server).
TEST(BackendStream, ServerEventsReachTheSupervisorOnTheGuiThreadOnceEachWay) {
    StreamUnderTest t(TBackendKind::PipeWire);
    int lost = 0, back = 0;
    TStreamClient client;
    client.ServerLost = [&] { ++lost; };
    client.ServerBack = [&] { ++back; };
    TStreamSupervisor supervisor(*t.stream, client);
    std::vector<TStreamEvent> events;
    supervisor.AddObserver([&](TStreamEvent e) { events.push_back(e); });
    ClearLogHistory();
    t.stream->Open();
    t.Settle();
    for (auto kind : {TBackendEventKind::ServerLost, TBackendEventKind::ServerLost, TBackendEventKind::DeviceAdded})
        t.backend->Raise(kind);
    DispatchPostedMessages();
    EXPECT_TRUE(supervisor.ServerDown());
    EXPECT_FALSE(t.stream->WentAway());
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(std::count(t.events.begin(), t.events.end(), TBackendStreamEvent::Endpoints), 1);
    t.backend->Raise(TBackendEventKind::ServerBack);
    DispatchPostedMessages();
    EXPECT_FALSE(supervisor.ServerDown());
    EXPECT_EQ(back, 1);
    EXPECT_EQ(events, (std::vector<TStreamEvent>{TStreamEvent::ServerLost, TStreamEvent::ServerBack}));
    EXPECT_EQ(LogHistory(), (std::vector<std::string>{
                                "The PipeWire server went away. Wavory keeps the file, its place and its settings, and "
                                "plays on when the server is back.",
                                "The PipeWire server is back: Wavory plays on."}));
    t.backend->Raise(TBackendEventKind::StreamLost);
    DispatchPostedMessages();
    EXPECT_TRUE(t.stream->WentAway());
}

/*
 * Exercises the named thread message manager, its owning FIFO queue of messages, and the client
 * threads that register a queue under their name. Messages flow from SendThreadMessage into the
 * queue found by a case-insensitive name lookup, and GetThreadMessage, PendingCount and
 * WaitForWork read from that same queue. Client threads must call AfterConstruction at the end of
 * their own constructor and TerminateAndWait in their destructor. The tests check ordering,
 * ownership of queued messages, unknown and duplicate names, many concurrent senders, suspended
 * start, stack size, and that ending a thread wakes it from a long wait.
 */
#include "threads/ThreadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts live instances through a shared counter so the tests can see exactly when the queue or a
// taker destroys a message.
struct TCountedMessage : TThreadMessageObject {
    explicit TCountedMessage(int& live) : FLive(live) { ++FLive; }
    ~TCountedMessage() override { --FLive; }
    int& FLive;
};

// Probe thread that records whether Execute ran and the stack size its thread really got, then
// idles until terminated.
class TProbeThread : public TManagerClientThread {
public:
    TProbeThread(TNewThreadManager& manager, const std::string& name, bool suspended)
        : TManagerClientThread(manager, name, suspended) {
        // Called last in the constructor, after the base part is built, so Ran and Stack exist
        // before anything can use them.
        AfterConstruction();
    }
    // Stops and joins the thread here, while Ran and Stack still exist, because Execute keeps
    // reading Terminated and writing these fields until it returns.
    ~TProbeThread() override { TerminateAndWait(); }

    std::atomic<bool> Ran{false};
    std::atomic<std::size_t> Stack{0};

protected:
    // Reads the running thread's real stack size from its pthread attributes; Stack stays 0 if the
    // query fails.
    void Execute() override {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            std::size_t size = 0;
            pthread_attr_getstacksize(&attr, &size);
            Stack = size;
            pthread_attr_destroy(&attr);
        }
        // Set only after Stack, so a test that sees Ran true can read Stack at once.
        Ran = true;
        while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

}  // namespace

// Three messages pushed: live is 3. Popping "0" into first and "1" into a temporary that dies at
// the end of its statement leaves 2. Clear destroys "2" (live 1), two new pushes make 3, and
// destroying the queue frees those two, leaving only first.
TEST(ThreadQueue, IsFirstInFirstOutAndOwnsWhatItHolds) {
    int live = 0;
    auto q = std::make_unique<TThreadQueue>();
    // An empty queue answers Pop with null rather than blocking.
    EXPECT_EQ(q->Pop(), nullptr);
    for (int i = 0; i < 3; ++i) {
        auto m = std::make_unique<TCountedMessage>(live);
        m->Param = std::to_string(i);
        q->Push(std::move(m));
    }
    EXPECT_EQ(q->Count(), 3u);
    TThreadMessage first = q->Pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Param, "0");
    EXPECT_EQ(q->Pop()->Param, "1");  // released by the taker at once
    EXPECT_EQ(live, 2);
    q->Clear();
    EXPECT_EQ(q->Count(), 0u);
    EXPECT_EQ(live, 1);
    q->Push(std::make_unique<TCountedMessage>(live));
    q->Push(std::make_unique<TCountedMessage>(live));
    EXPECT_EQ(live, 3);
    q.reset();
    EXPECT_EQ(live, 1);  // only the message the taker still holds
}

// The name given to SendThreadMessage, PendingCount and GetThreadMessage is matched without regard
// to case, and messages come back in the order they were sent.
TEST(ThreadManager, LooksUpNamesWithoutCaseAndKeepsPostingOrder) {
    TNewThreadManager m;
    m.RegisterThread("RecordAudio-Thread");
    m.RegisterThread("Other");
    EXPECT_TRUE(m.SendThreadMessage("RecordAudio-Thread", "LM_START_RECORDING", "2"));
    EXPECT_TRUE(m.SendThreadMessage("recordaudio-THREAD", "LM_STOP_RECORDING", "2"));
    // A message sent to one name never lands in another thread's queue.
    EXPECT_EQ(m.PendingCount("Other"), 0u);
    EXPECT_EQ(m.PendingCount("RECORDAUDIO-thread"), 2u);

    auto a = m.GetThreadMessage("RecordAudio-Thread");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Msg, "LM_START_RECORDING");
    EXPECT_EQ(a->Param, "2");
    auto b = m.GetThreadMessage("RecordAudio-Thread");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Msg, "LM_STOP_RECORDING");
    EXPECT_EQ(m.GetThreadMessage("RecordAudio-Thread"), nullptr);

    // An emptied queue stays usable.
    EXPECT_TRUE(m.SendThreadMessage("RecordAudio-Thread", "X", ""));
    EXPECT_EQ(m.GetThreadMessage("RecordAudio-Thread")->Msg, "X");
}

// Sending before any registration, to an unregistered name or to an empty name returns false, and
// getting from such a name returns null, without touching the registered queue.
TEST(ThreadManager, UnknownOrEmptyNamesGiveNothing) {
    TNewThreadManager m;
    EXPECT_FALSE(m.SendThreadMessage("RecordAudio-Thread", "LM_START_RECORDING", "0"));
    m.RegisterThread("RecordAudio-Thread");
    EXPECT_FALSE(m.SendThreadMessage("Nobody", "LM_START_RECORDING", "0"));
    EXPECT_FALSE(m.SendThreadMessage("", "LM_START_RECORDING", "0"));
    EXPECT_EQ(m.GetThreadMessage("Nobody"), nullptr);
    EXPECT_EQ(m.GetThreadMessage(""), nullptr);
    EXPECT_EQ(m.PendingCount("RecordAudio-Thread"), 0u);
}

// Registering "WORKER" after "Worker" adds a second entry, but lookups keep finding the first one,
// so all three messages arrive in the first queue and the second can never be read.
TEST(ThreadManager, DuplicateNameAddsAnEntryThatIsNeverReached) {
    TNewThreadManager m;
    m.RegisterThread("Worker");
    m.RegisterThread("WORKER");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(m.SendThreadMessage("worker", "M", std::to_string(i)));
    EXPECT_EQ(m.PendingCount("Worker"), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.GetThreadMessage("WORKER")->Param, std::to_string(i));
    EXPECT_EQ(m.GetThreadMessage("Worker"), nullptr);
}

// Four senders post 2000 messages each while this thread takes them; Msg carries the sender index
// and Param its sequence number, so each sender's messages must arrive counting up from 0.
TEST(ThreadManager, ManySendersOneTakerLoseNothingAndKeepEachSendersOrder) {
    TNewThreadManager m;
    m.RegisterThread("RecordAudio-Thread");
    constexpr int kSenders = 4, kEach = 2000;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) m.SendThreadMessage("RecordAudio-Thread", std::to_string(s), std::to_string(i));
        });
    std::vector<int> next(kSenders, 0);
    int taken = 0;
    // Spins until all 8000 messages are taken, yielding whenever the queue is momentarily empty.
    while (taken < kSenders * kEach) {
        auto msg = m.GetThreadMessage("RecordAudio-Thread");
        if (!msg) {
            std::this_thread::yield();
            continue;
        }
        const int s = std::stoi(msg->Msg);
        // next[s] is the number the sender s must show next; any gap or swap in that sender's
        // order fails here.
        EXPECT_EQ(std::stoi(msg->Param), next[s]++);
        ++taken;
    }
    // After all 8000 messages are taken, no sender can have anything left to post, so the queue
    // must now be empty.
    for (auto& t : senders) t.join();
    EXPECT_EQ(m.GetThreadMessage("RecordAudio-Thread"), nullptr);
}

// A suspended client thread already has its queue registered from construction, does not run
// Execute until Resume, and gets a stack of at least StackSize.
TEST(ManagerClientThread, RegistersOnConstructionAndRunsOnlyOnceResumed) {
    TNewThreadManager m;
    TProbeThread t(m, "Probe-Thread", true);
    EXPECT_TRUE(m.SendThreadMessage("probe-thread", "M", ""));  // queue exists before the thread runs
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The 20 ms sleep gives a wrongly started thread time to run, so a false Ran here shows the
    // suspension held.
    EXPECT_FALSE(t.Ran);
    EXPECT_FALSE(t.Resumed());
    t.Resume();
    while (!t.Ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Measured from inside the thread by the probe's Execute.
    EXPECT_GE(t.Stack.load(), TManagerClientThread::StackSize);
    t.TerminateAndWait();
    EXPECT_TRUE(t.Terminated());
}

// The first thread, created running, must execute and then end cleanly when its scope closes; the
// second, never resumed, is terminated without Execute ever running.
TEST(ManagerClientThread, NotSuspendedRunsAtOnceAndNeverResumedEndsWithoutRunning) {
    TNewThreadManager m;
    {
        TProbeThread t(m, "Eager", false);
        while (!t.Ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TProbeThread never(m, "Never", true);
    never.TerminateAndWait();
    EXPECT_FALSE(never.Ran);
    never.Resume();  // too late: the thread has ended
    // Resuming an ended thread does not mark it resumed.
    EXPECT_FALSE(never.Resumed());
}

namespace {

// Sleeps on its queue as a worker with nothing to do does.
class TSleeperThread : public TManagerClientThread {
public:
    // Registers under the fixed name "Sleeper" and starts at once, since it is not suspended.
    explicit TSleeperThread(TNewThreadManager& manager) : TManagerClientThread(manager, "Sleeper", false) {
        AfterConstruction();
    }
    ~TSleeperThread() override { TerminateAndWait(); }

protected:
    // Each wait lasts up to ten minutes, so the loop can only end promptly if terminating the
    // thread wakes the wait.
    void Execute() override {
        while (!Terminated()) Manager.WaitForWork("Sleeper", 600'000);
    }
};

}  // namespace

// WaitForWork returns true when a message is pending or arrives, or when a Wake was given, and
// false when the timeout passes or the name is unknown.
TEST(ThreadManager, AWaitForWorkEndsWithAMessageAWakeOrItsTimeout) {
    TNewThreadManager m;
    m.RegisterThread("Worker");
    // Nothing pending and no wake: returns false after the 20 ms timeout.
    EXPECT_FALSE(m.WaitForWork("Worker", 20));  // nothing came
    EXPECT_FALSE(m.WaitForWork("Nobody", 0));

    m.SendThreadMessage("Worker", "M", "1");
    EXPECT_TRUE(m.WaitForWork("Worker", 600'000));  // a pending message: no sleep at all
    m.GetThreadMessage("Worker");

    m.Wake("Worker");  // a wake before the wait is not lost, and counts once
    EXPECT_TRUE(m.WaitForWork("Worker", 600'000));
    // The earlier wake was used up by the previous wait, so this one times out.
    EXPECT_FALSE(m.WaitForWork("Worker", 20));

    // Sends 50 ms later, so the wait below must be woken by a message arriving while it sleeps,
    // not by one already present.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m.SendThreadMessage("Worker", "M", "2");
    });
    EXPECT_TRUE(m.WaitForWork("Worker", 600'000));
    sender.join();
    EXPECT_EQ(m.GetThreadMessage("Worker")->Param, "2");
}

// Destroying the sleeper calls TerminateAndWait, which must interrupt the ten-minute WaitForWork
// in its Execute.
TEST(ManagerClientThread, EndingAThreadWakesItFromItsWaitForWork) {
    TNewThreadManager m;
    auto t = std::make_unique<TSleeperThread>(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.reset();  // would take ten minutes if the end did not wake it
    SUCCEED();
}

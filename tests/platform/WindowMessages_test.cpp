/*
 * Tests the window messages that cross threads. A TMessageWindow gets a handle, and
 * PostWindowMessage queues a message for that handle from any thread. DispatchPostedMessages, or
 * the pump that InstallMessagePump ties to a Qt event loop, delivers queued messages to
 * HandleMessage on the GUI thread. Further tests pin the message numbers, check that posting stays
 * within the realtime guard's limits, and check that messages to a destroyed receiver are dropped.
 * They also show that the guard counts only inside its scope and that a GUI-thread entry point
 * called from another thread ends the program.
 */
#include "platform/IdleHook.h"
#include "platform/Log.h"
#include "platform/ThreadCheck.h"
#include "platform/MessageBox.h"
#include "platform/WindowMessages.h"
#include "support/RealtimeGuard.h"
#include "support/TestAudio.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

struct Receiver : TMessageWindow {
    std::vector<std::tuple<std::uint32_t, std::intptr_t, std::intptr_t>> got;
    // Records every delivered message, in arrival order.
    void HandleMessage(std::uint32_t m, std::intptr_t w, std::intptr_t l) override { got.emplace_back(m, w, l); }
};

}  // namespace

TEST(WindowMessages, MessageNumbersAreTheProgramsOwn) {
    EXPECT_EQ(UM_REC_ALIVE, 1286u);
    EXPECT_EQ(UM_LEVELSRESET, 1287u);
    EXPECT_EQ(UM_PLAYPARAM, 2024u);
    EXPECT_EQ(UM_RECORD, 2048u);
    EXPECT_EQ(UM_PLAYNEXT, 2135u);
    EXPECT_EQ(UM_APISELECTOR, 3124u);
}

TEST(WindowMessages, PostsFromManyThreadsArriveWholeAndInOrderPerThread) {
    Receiver a, b;
    EXPECT_NE(a.Handle(), b.Handle());
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Threads 0 and 2 post to a, threads 1 and 3 to b. Each thread sends its own index as
            // wParam and 0 to 499 as lParam.
            for (int i = 0; i < kPerThread; ++i) PostWindowMessage(t % 2 ? b.Handle() : a.Handle(), UM_RECORD, t, i);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(DispatchPostedMessages(), 4 * kPerThread);
    ASSERT_EQ(a.got.size() + b.got.size(), 4u * kPerThread);
    // next[w] is the lParam expected next from thread w. Each thread's posts must arrive in the
    // order sent, while posts from different threads may interleave freely.
    std::vector<std::intptr_t> next(4, 0);
    for (const auto* r : {&a, &b})
        for (const auto& [m, w, l] : r->got) {
            EXPECT_EQ(m, UM_RECORD);
            EXPECT_EQ(l, next[w]++);
        }
}

TEST(WindowMessages, EveryMessageHasANumberOfItsOwn) {
    const std::uint32_t all[] = {UM_REC_ALIVE,  UM_LEVELSRESET,  UM_REC_STOPPED,  UM_STREAMAWAKE,
                                 UM_SIGNALWAKE, UM_PLAYPARAM,    UM_RECORD,       UM_PLAYNEXT,
                                 UM_TRACKENDED, UM_TRACKCHANGED, UM_LOADERREPORT, UM_APISELECTOR};
    // A set drops duplicates, so its size matches the array's only when all twelve numbers differ.
    const std::set<std::uint32_t> distinct(std::begin(all), std::end(all));
    EXPECT_EQ(distinct.size(), std::size(all));
}

TEST(WindowMessages, PostingAllocatesNothingTakesNoLockAndWakesThePumpOncePerBatch) {
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name};
    QCoreApplication app(argc, argv);
    InstallMessagePump();
    Receiver r;
    // Empties the queue first, so that the batch's first post is the one that wakes the pump.
    DispatchPostedMessages();
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        for (int i = 0; i < 100; ++i) PostWindowMessage(r.Handle(), UM_PLAYNEXT);
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
    EXPECT_EQ(RealtimeStaticInits(), 0u);
    // The system-call count is checked only where the guard is active; it is off in sanitizer
    // builds.
    if (RealtimeGuardActive()) {
        EXPECT_EQ(RealtimeSystemCalls(), 1u) << "one wake-up for the batch, not one a message";
    }
    // Dispatching by hand empties the queue, so the single post below has to wake the pump again.
    EXPECT_EQ(DispatchPostedMessages(), 100);
    EXPECT_EQ(r.got.size(), 100u);

    // Once delivered, the next post wakes the pump again, and the pump delivers it.
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        PostWindowMessage(r.Handle(), UM_PLAYNEXT);
    }
    if (RealtimeGuardActive()) {
        EXPECT_EQ(RealtimeSystemCalls(), 1u);
    }
    // Quits after 100 ms, which gives the event loop time to deliver that one post through the
    // pump.
    QTimer::singleShot(100, &app, &QCoreApplication::quit);
    app.exec();
    EXPECT_EQ(r.got.size(), 101u);
}

TEST(WindowMessages, MessagesToAGoneReceiverAreDropped) {
    TWindowHandle h;
    {
        Receiver gone;
        h = gone.Handle();
    }
    // The handle outlives its receiver: the post is discarded and nothing is dispatched. Handle 0
    // is refused outright with false.
    PostWindowMessage(h, UM_RECORD, 1, 1);
    EXPECT_EQ(DispatchPostedMessages(), 0);
    EXPECT_FALSE(PostWindowMessage(0, UM_RECORD));
}

TEST(WindowMessages, EventLoopDeliversPostsAndRunsIdleHookWithoutSpinning) {
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name};
    QCoreApplication app(argc, argv);
    InstallMessagePump();
    Receiver r;
    int idleCalls = 0;
    SetIdleHandler([&] { ++idleCalls; });
    std::thread poster([&] { PostWindowMessage(r.Handle(), UM_REC_ALIVE, 7, 8); });
    poster.join();
    QTimer::singleShot(300, &app, &QCoreApplication::quit);
    app.exec();
    // Cleared before the asserts, so that no later event loop calls a handler whose idleCalls
    // reference has gone.
    SetIdleHandler({});
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(std::get<1>(r.got[0]), 7);
    EXPECT_GE(idleCalls, 1);
    EXPECT_LT(idleCalls, 50);  // a spinning hook would run thousands of times in 300 ms

    // Messages and log lines from another thread reach the GUI thread.
    TMessageRecorder recorder;
    std::vector<std::string> sunk;
    SetLogSink([&](const std::string& l) { sunk.push_back(l); });
    std::thread worker([] {
        ShowMessage("from a worker");
        LogLine("worker line");
    });
    worker.join();
    QTimer::singleShot(100, &app, &QCoreApplication::quit);
    app.exec();
    SetLogSink({});
    EXPECT_EQ(recorder.Messages, std::vector<std::string>{"from a worker"});
    EXPECT_NE(std::find(sunk.begin(), sunk.end(), "worker line"), sunk.end());
}

TEST(RealtimeGuard, SeesAllocationsAndLocksInsideItsScopeOnly) {
    if (!RealtimeGuardActive()) GTEST_SKIP() << "sanitizer build";
    std::mutex m;
    ResetRealtimeViolations();
    // Allocated and freed outside the guard's scope, so it must not be counted.
    auto* outside = new int(1);
    {
        TRealtimeGuard guard;
        auto* p = new std::vector<int>(100);
        delete p;
        std::lock_guard lock(m);
    }
    delete outside;
    // At least two: the vector object and its buffer of 100 ints.
    EXPECT_GE(RealtimeAllocations(), 2u);
    EXPECT_EQ(RealtimeLocks(), 1u);
}

TEST(ThreadCheck, AGuiThreadEntryPointCalledFromAnotherThreadEndsTheProgramWithItsName) {
    EXPECT_TRUE(OnGuiThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = OnGuiThread(); }).join();
    EXPECT_FALSE(elsewhere);
#if defined(WAVORY_THREAD_CHECKS) || !defined(NDEBUG)
    // The threadsafe style runs the death test in a freshly started copy of the test program,
    // which suits a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Dispatching from a thread other than the GUI thread must end the program with a message
    // naming the function.
    EXPECT_DEATH(std::thread([] { DispatchPostedMessages(); }).join(),
                 "DispatchPostedMessages must run on the GUI thread");
#endif
}

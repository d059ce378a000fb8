// Text commands posted by name to worker threads: one FIFO per registered
// thread name, and the base class of the worker threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

// One command: a message name and its parameter text.
struct TThreadMessageObject {
    TThreadMessageObject() = default;
    TThreadMessageObject(std::string msg, std::string param) : Msg(std::move(msg)), Param(std::move(param)) {}
    virtual ~TThreadMessageObject() = default;

    std::string Msg;
    std::string Param;
};

using TThreadMessage = std::unique_ptr<TThreadMessageObject>;

// One thread's FIFO. Owns the messages it holds; a popped message belongs to the taker.
class TThreadQueue {
public:
    TThreadQueue() = default;
    ~TThreadQueue();
    TThreadQueue(const TThreadQueue&) = delete;
    TThreadQueue& operator=(const TThreadQueue&) = delete;

    void Push(TThreadMessage message);
    // The oldest message, or nullptr when the FIFO is empty.
    TThreadMessage Pop();
    std::size_t Count() const;
    void Clear();
    // Sleeps until a message is pushed, Wake is called or timeoutMs passes;
    // true when woken early. A wake that came since the last wait ends this one at once.
    bool WaitForWork(int timeoutMs);
    void Wake();

private:
    mutable std::mutex Lock;
    std::condition_variable Arrived;
    bool FWoken = false;
    std::deque<TThreadMessage> Items;
};

// The one manager of the program. The name list is not locked: threads register
// only while they are being constructed, before the first command is posted.
class TNewThreadManager {
public:
    TNewThreadManager() = default;
    ~TNewThreadManager();
    TNewThreadManager(const TNewThreadManager&) = delete;
    TNewThreadManager& operator=(const TNewThreadManager&) = delete;

    // Appends a new queue under threadName; a duplicate name is appended too but never found.
    void RegisterThread(const std::string& threadName);

    // Pushes (msg, param) to the queue of threadName (letter case ignored). False,
    // and nothing created, when no such thread is registered.
    bool SendThreadMessage(const std::string& threadName, const std::string& msg, const std::string& param);

    // The oldest message for threadName, or nullptr for an empty or unknown name or
    // an empty queue. The caller owns the message.
    TThreadMessage GetThreadMessage(const std::string& threadName);

    // Pending messages of threadName (0 for an unknown name).
    std::size_t PendingCount(const std::string& threadName) const;

    // The waits of threadName's thread for its next message (see TThreadQueue).
    bool WaitForWork(const std::string& threadName, int timeoutMs);
    void Wake(const std::string& threadName);

private:
    TThreadQueue* FindQueue(const std::string& threadName) const;

    std::vector<std::pair<std::string, std::unique_ptr<TThreadQueue>>> Threads;
};

// Base of the worker threads: a thread with a 4 MiB stack that registers its name
// with the manager on construction. The operating-system thread exists from the
// constructor on (a failure to create it throws std::system_error) but runs
// Execute only once resumed. A subclass created not suspended calls
// AfterConstruction() at the end of its constructor, when the object is whole.
// The owner frees the thread; a subclass destructor calls TerminateAndWait()
// first, so that Execute never runs on a half-destroyed object.
class TManagerClientThread {
public:
    static constexpr std::size_t StackSize = 4 * 1024 * 1024;

    TManagerClientThread(TNewThreadManager& manager, const std::string& threadName, bool createSuspended);
    virtual ~TManagerClientThread();
    TManagerClientThread(const TManagerClientThread&) = delete;
    TManagerClientThread& operator=(const TManagerClientThread&) = delete;

    // Lets a suspended thread run Execute; nothing after the first call.
    void Resume();
    // Asks Execute to end; it sees the request through Terminated().
    void Terminate();
    // Waits until the thread has ended (a thread never resumed ends without running Execute).
    void WaitFor();
    void TerminateAndWait() {
        Terminate();
        WaitFor();
    }

    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    // True once Resume has let the thread run Execute (and Terminate came no earlier).
    bool Resumed() const { return FGate.load(std::memory_order_acquire) == 1; }
    const std::string& ThreadName() const { return FThreadName; }

protected:
    virtual void Execute() = 0;
    void AfterConstruction();

    TNewThreadManager& Manager;

private:
    static void* ThreadEntry(void* self);
    void Run();

    std::string FThreadName;
    bool FCreateSuspended;
    pthread_t FThread{};
    bool FJoined = false;
    std::atomic<bool> FTerminated{false};
    // 0 parked, 1 run Execute, 2 end without running; the gate is a futex wait, not a lock.
    std::atomic<int> FGate{0};
};

/*
 * Implements the per-name command queues and the base of the worker threads. Each queue keeps its
 * deque and a wake flag under one mutex and signals one condition variable on every push or wake;
 * the manager finds a queue by a case-insensitive scan of its name list and forwards each call to
 * it. A worker's pthread is created in the base constructor but parks on the atomic FGate until
 * Resume sets it to 1 (run Execute) or Terminate sets it to 2 (return at once). Terminate also
 * wakes the thread's queue, so an Execute sleeping in WaitForWork returns and can see
 * Terminated().
 */
#include "threads/ThreadManager.h"

#include <cerrno>
#include <chrono>
#include <strings.h>
#include <system_error>

TThreadQueue::~TThreadQueue() { Clear(); }

void TThreadQueue::Push(TThreadMessage message) {
    {
        std::lock_guard lock(Lock);
        Items.push_back(std::move(message));
    }
    // The notify comes after the lock is released, so a woken waiter does not block on the mutex
    // straight away.
    Arrived.notify_all();
}

bool TThreadQueue::WaitForWork(int timeoutMs) {
    std::unique_lock lock(Lock);
    // The predicate absorbs spurious wakeups and ends the wait at once when a message is already
    // queued or a wake is pending; wait_for returns the predicate's value, so a timeout with
    // nothing queued yields false.
    const bool early = Arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [this] { return FWoken || !Items.empty(); });
    // Each return consumes the pending wake; queued messages need no flag, since the predicate
    // sees them on the next wait.
    FWoken = false;
    return early;
}

void TThreadQueue::Wake() {
    {
        std::lock_guard lock(Lock);
        FWoken = true;
    }
    Arrived.notify_all();
}

TThreadMessage TThreadQueue::Pop() {
    std::lock_guard lock(Lock);
    if (Items.empty()) return nullptr;
    TThreadMessage head = std::move(Items.front());
    Items.pop_front();
    return head;
}

std::size_t TThreadQueue::Count() const {
    std::lock_guard lock(Lock);
    return Items.size();
}

// Count and Pop each take the lock on their own; every popped message is destroyed at the end of
// the statement.
void TThreadQueue::Clear() {
    while (Count() > 0) Pop();
}

TNewThreadManager::~TNewThreadManager() {
    for (auto& entry : Threads) entry.second.reset();
    Threads.clear();
}

void TNewThreadManager::RegisterThread(const std::string& threadName) {
    Threads.emplace_back(threadName, std::make_unique<TThreadQueue>());
}

TThreadQueue* TNewThreadManager::FindQueue(const std::string& threadName) const {
    if (threadName.empty()) return nullptr;
    // Linear scan, first match wins: "recordaudio-thread" finds the queue registered as
    // "RecordAudio-Thread".
    for (const auto& [name, queue] : Threads)
        if (strcasecmp(name.c_str(), threadName.c_str()) == 0) return queue.get();
    return nullptr;
}

bool TNewThreadManager::SendThreadMessage(const std::string& threadName, const std::string& msg,
                                          const std::string& param) {
    TThreadQueue* queue = FindQueue(threadName);
    if (!queue) return false;
    queue->Push(std::make_unique<TThreadMessageObject>(msg, param));
    return true;
}

TThreadMessage TNewThreadManager::GetThreadMessage(const std::string& threadName) {
    TThreadQueue* queue = FindQueue(threadName);
    return queue ? queue->Pop() : nullptr;
}

std::size_t TNewThreadManager::PendingCount(const std::string& threadName) const {
    const TThreadQueue* queue = FindQueue(threadName);
    return queue ? queue->Count() : 0;
}

bool TNewThreadManager::WaitForWork(const std::string& threadName, int timeoutMs) {
    TThreadQueue* queue = FindQueue(threadName);
    // An unknown name returns false at once, without sleeping.
    return queue && queue->WaitForWork(timeoutMs);
}

void TNewThreadManager::Wake(const std::string& threadName) {
    if (TThreadQueue* queue = FindQueue(threadName)) queue->Wake();
}

TManagerClientThread::TManagerClientThread(TNewThreadManager& manager, const std::string& threadName,
                                           bool createSuspended)
    : Manager(manager), FThreadName(threadName), FCreateSuspended(createSuspended) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) rc = pthread_attr_setstacksize(&attr, StackSize);
    // The new thread gets this pointer now, but Run blocks on FGate before it calls the virtual
    // Execute.
    if (rc == 0) rc = pthread_create(&FThread, &attr, &TManagerClientThread::ThreadEntry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot create thread " + threadName);
    // The kernel takes at most 15 characters; a longer name is shortened.
    pthread_setname_np(FThread, threadName.substr(0, 15).c_str());
    try {
        // If registration throws, the thread already running is ended and joined before the
        // exception leaves the constructor; the gate goes to 2, so Execute never runs.
        Manager.RegisterThread(threadName);
    } catch (...) {
        TerminateAndWait();
        throw;
    }
}

TManagerClientThread::~TManagerClientThread() { TerminateAndWait(); }

void TManagerClientThread::AfterConstruction() {
    if (!FCreateSuspended) Resume();
}

void TManagerClientThread::Resume() {
    int parked = 0;
    // Only the change from 0 to 1 happens; after an earlier Resume or a Terminate, nothing
    // changes. notify_one releases the atomic wait in Run.
    if (FGate.compare_exchange_strong(parked, 1, std::memory_order_acq_rel)) FGate.notify_one();
}

void TManagerClientThread::Terminate() {
    FTerminated.store(true, std::memory_order_release);
    Manager.Wake(FThreadName);
    int parked = 0;
    // A thread never resumed goes from 0 to 2 and returns without Execute; a running one keeps 1
    // and ends through Terminated().
    if (FGate.compare_exchange_strong(parked, 2, std::memory_order_acq_rel)) FGate.notify_one();
}

void TManagerClientThread::WaitFor() {
    // Joining the same pthread twice is undefined, so the first join is remembered.
    if (FJoined) return;
    pthread_join(FThread, nullptr);
    FJoined = true;
}

void* TManagerClientThread::ThreadEntry(void* self) {
    static_cast<TManagerClientThread*>(self)->Run();
    return nullptr;
}

void TManagerClientThread::Run() {
    FGate.wait(0, std::memory_order_acquire);
    // The wait ends on any change from 0; only 1 leads to Execute.
    if (FGate.load(std::memory_order_acquire) != 1) return;
    Execute();
}

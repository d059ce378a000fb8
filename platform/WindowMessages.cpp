#include "platform/WindowMessages.h"

#include "platform/ThreadCheck.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <map>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

struct PostedMessage {
    TWindowHandle handle = 0;
    std::uint32_t msg = 0;
    std::intptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// Bounded multi-producer queue (Vyukov): each cell carries a sequence number that
// tells producers and the consumer whose turn it is; no locks, no allocation.
// Cell i stores its sequence less i, so that an all-zero queue is an empty one: it
// is ready before any code runs, and no thread ever initialises it on first use.
class MessageQueue {
public:
    bool Push(const PostedMessage& m) {
        std::size_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            const std::size_t index = pos & (kSize - 1);
            Cell& cell = cells_[index];
            const std::size_t seq = cell.sequence.load(std::memory_order_acquire) + index;
            const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.message = m;
                    cell.sequence.store(pos + 1 - index, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    bool Pop(PostedMessage& m) {
        const std::size_t index = head_ & (kSize - 1);
        Cell& cell = cells_[index];
        const std::size_t seq = cell.sequence.load(std::memory_order_acquire) + index;
        if (static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(head_ + 1) < 0) return false;
        m = cell.message;
        cell.sequence.store(head_ + kSize - index, std::memory_order_release);
        ++head_;
        return true;
    }

private:
    static constexpr std::size_t kSize = 4096;
    struct Cell {
        std::atomic<std::size_t> sequence{0};
        PostedMessage message{};
    };
    std::array<Cell, kSize> cells_{};
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::size_t head_ = 0;  // consumer only
};

constinit MessageQueue queue;

// The pump's eventfd (-1 until the pump is installed) and whether a wake-up is owed:
// only the post that finds none owed writes to it.
constinit std::atomic<int> wakeFd{-1};
constinit std::atomic<bool> wakeOwed{false};
// A later application (tests make several) gets a pump of its own.
QPointer<QSocketNotifier> notifier;

std::atomic<std::uint64_t> droppedMessages{0};

// Receivers are registered and looked up on the GUI thread only; the mutex covers
// receivers created on other threads (the recording thread's objects in tests).
std::mutex registryMutex;
std::map<TWindowHandle, TMessageWindow*>& Registry() {
    static std::map<TWindowHandle, TMessageWindow*> registry;
    return registry;
}
TWindowHandle nextHandle = 1;

}  // namespace

TMessageWindow::TMessageWindow() {
    std::lock_guard lock(registryMutex);
    FHandle = nextHandle++;
    Registry()[FHandle] = this;
}

TMessageWindow::~TMessageWindow() {
    std::lock_guard lock(registryMutex);
    Registry().erase(FHandle);
}

bool PostWindowMessage(TWindowHandle handle, std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (handle == 0) return false;
    if (!queue.Push({handle, msg, wParam, lParam})) {
        droppedMessages.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (!wakeOwed.exchange(true, std::memory_order_acq_rel)) {
        const int fd = wakeFd.load(std::memory_order_acquire);
        if (fd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write(fd, &one, sizeof one);
        }
    }
    return true;
}

int DispatchPostedMessages() {
    WAVORY_ASSERT_GUI_THREAD();
    // The wake-up first, then the debt: a post from now on either finds the debt
    // paid and wakes the pump again, or is in the queue drained below.
    if (const int fd = wakeFd.load(std::memory_order_acquire); fd >= 0) {
        std::uint64_t counter;
        [[maybe_unused]] const auto got = read(fd, &counter, sizeof counter);
    }
    wakeOwed.exchange(false, std::memory_order_acq_rel);
    int delivered = 0;
    PostedMessage m;
    while (queue.Pop(m)) {
        TMessageWindow* target = nullptr;
        {
            std::lock_guard lock(registryMutex);
            const auto it = Registry().find(m.handle);
            if (it != Registry().end()) target = it->second;
        }
        if (target) {
            target->HandleMessage(m.msg, m.wParam, m.lParam);
            ++delivered;
        }
    }
    return delivered;
}

void InstallMessagePump() {
    if (notifier || !QCoreApplication::instance()) return;
    if (wakeFd.load() < 0) wakeFd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), std::memory_order_release);
    notifier = new QSocketNotifier(wakeFd.load(), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { DispatchPostedMessages(); });
    DispatchPostedMessages();
}

std::uint64_t DroppedWindowMessages() { return droppedMessages.load(std::memory_order_relaxed); }

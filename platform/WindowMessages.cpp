#include "platform/WindowMessages.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <map>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

struct PostedMessage {
    TWindowHandle handle;
    std::uint32_t msg;
    std::intptr_t wParam;
    std::intptr_t lParam;
};

// Bounded multi-producer queue (Vyukov): each cell carries a sequence number that
// tells producers and the consumer whose turn it is; no locks, no allocation.
class MessageQueue {
public:
    MessageQueue() {
        for (std::size_t i = 0; i < kSize; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool Push(const PostedMessage& m) {
        std::size_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & (kSize - 1)];
            const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.message = m;
                    cell.sequence.store(pos + 1, std::memory_order_release);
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
        Cell& cell = cells_[head_ & (kSize - 1)];
        const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
        if (static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(head_ + 1) < 0) return false;
        m = cell.message;
        cell.sequence.store(head_ + kSize, std::memory_order_release);
        ++head_;
        return true;
    }

private:
    static constexpr std::size_t kSize = 4096;
    struct Cell {
        std::atomic<std::size_t> sequence;
        PostedMessage message;
    };
    std::array<Cell, kSize> cells_;
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::size_t head_ = 0;  // consumer only
};

MessageQueue& Queue() {
    static MessageQueue queue;
    return queue;
}

int WakeFd() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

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
    if (!Queue().Push({handle, msg, wParam, lParam})) {
        droppedMessages.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(WakeFd(), &one, sizeof one);
    return true;
}

int DispatchPostedMessages() {
    std::uint64_t counter;
    [[maybe_unused]] const auto got = read(WakeFd(), &counter, sizeof counter);
    int delivered = 0;
    PostedMessage m;
    while (Queue().Pop(m)) {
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
    static QSocketNotifier* notifier = nullptr;
    if (notifier || !QCoreApplication::instance()) return;
    notifier = new QSocketNotifier(WakeFd(), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { DispatchPostedMessages(); });
    DispatchPostedMessages();
}

std::uint64_t DroppedWindowMessages() { return droppedMessages.load(std::memory_order_relaxed); }

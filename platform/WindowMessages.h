// Integer window handles and posted window messages.
//
// A receiver (a strip, the mixer, the main window) registers itself and gets a
// handle. Any thread, the audio callback included, may post a message to a
// handle: the post is lock-free and allocation-free (a bounded queue plus an
// eventfd wake-up). Messages are delivered on the GUI thread, in posting order,
// by DispatchPostedMessages, which the message pump calls when the eventfd fires.
#pragma once

#include <cstdint>

using TWindowHandle = std::uint32_t;

constexpr std::uint32_t WM_USER = 1024;
constexpr std::uint32_t UM_REC_ALIVE = WM_USER + 262;     // 1286
constexpr std::uint32_t UM_LEVELSRESET = WM_USER + 263;   // 1287
// Recording thread -> engine control panel: object wParam's recording (session lParam) ended by itself.
constexpr std::uint32_t UM_REC_STOPPED = WM_USER + 264;   // 1288
// Stream object -> whoever rests it: the stream was woken from its rest.
constexpr std::uint32_t UM_STREAMAWAKE = WM_USER + 265;   // 1289
// Device backend -> its owner: events are waiting in the backend (TakeEvents).
constexpr std::uint32_t UM_AUDIOBACKEND = WM_USER + 266;  // 1290
constexpr std::uint32_t UM_PLAYPARAM = WM_USER + 1000;    // 2024
constexpr std::uint32_t UM_RECORD = WM_USER + 1024;       // 2048
constexpr std::uint32_t UM_PLAYNEXT = WM_USER + 1111;     // 2135
constexpr std::uint32_t UM_APISELECTOR = WM_USER + 2100;  // 3124

class TMessageWindow {
public:
    TMessageWindow();
    virtual ~TMessageWindow();
    TMessageWindow(const TMessageWindow&) = delete;
    TMessageWindow& operator=(const TMessageWindow&) = delete;

    TWindowHandle Handle() const { return FHandle; }

    // Called on the GUI thread for each message posted to Handle().
    virtual void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) = 0;

private:
    TWindowHandle FHandle;
};

// Thread-safe, lock-free, never blocks. Returns false when the queue is full
// (the message is dropped) or the handle is 0.
bool PostWindowMessage(TWindowHandle handle, std::uint32_t msg, std::intptr_t wParam = 0,
                       std::intptr_t lParam = 0);

// Delivers every message posted so far. GUI thread only. Returns the number delivered.
int DispatchPostedMessages();

// Makes the running Qt event loop deliver posted messages as they arrive.
// Call once on the GUI thread after the QCoreApplication exists.
void InstallMessagePump();

// Messages dropped because the queue was full, since the start.
std::uint64_t DroppedWindowMessages();

// Integer window handles and posted window messages.
//
// A receiver (a strip, the mixer, the main window) registers itself and gets a
// handle. Any thread, the audio callback included, may post a message to a
// handle: the post is lock-free and allocation-free, and makes a system call
// only when it finds the queue empty (one eventfd wake-up per batch).
// Messages are delivered on the GUI thread, in posting order, by
// DispatchPostedMessages, which the message pump calls when the eventfd fires.
#pragma once

#include "platform/MessageIds.h"

#include <cstdint>

using TWindowHandle = std::uint32_t;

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

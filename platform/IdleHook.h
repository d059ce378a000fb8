// The application's idle hook: runs a handler each time the GUI thread's event
// loop has emptied its queue and is about to wait (never a spinning timer).
#pragma once

#include <functional>

using TIdleHandler = std::function<void()>;

// GUI thread only; the QCoreApplication must exist. An empty handler removes it.
void SetIdleHandler(TIdleHandler handler);

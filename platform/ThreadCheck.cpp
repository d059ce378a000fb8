#include "platform/ThreadCheck.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
// Set while the program starts, on the thread that starts it.
const std::thread::id startThread = std::this_thread::get_id();
}  // namespace

bool OnGuiThread() {
    if (const QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == startThread;
}

void GuiThreadContractBroken(const char* function) {
    std::fprintf(stderr, "wavory: %s must run on the GUI thread\n", function);
    std::fflush(stderr);
    std::abort();
}

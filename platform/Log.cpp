/*
 * Keeps each logged line twice under one mutex: in a full history and in a pending list. The
 * pending list is handed to the attached sink on the GUI thread. From other threads, LogLine
 * queues a Flush on the application's event loop. SetLogSink replaces the pending list with the
 * whole history, so a newly attached sink receives every earlier line once.
 */
#include "platform/Log.h"

#include "platform/MessageBox.h"

#include <QCoreApplication>

#include <mutex>

namespace {

std::mutex logMutex;
std::vector<std::string> history;
std::vector<std::string> pending;  // not yet handed to a sink
TLogSink sink;

// Takes the pending lines and a copy of the sink under the lock, then calls the sink outside it,
// so a sink that logs again does not relock the held mutex. With no sink, the lines stay pending.
void Flush() {
    std::vector<std::string> lines;
    TLogSink target;
    {
        std::lock_guard lock(logMutex);
        if (!sink) return;
        lines.swap(pending);
        target = sink;
    }
    for (const auto& l : lines) target(l);
}

}  // namespace

void LogLine(std::string_view line) {
    {
        std::lock_guard lock(logMutex);
        history.emplace_back(line);
        pending.emplace_back(line);
    }
    if (IsGuiThread())
        Flush();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { Flush(); }, Qt::QueuedConnection);
}

void SetLogSink(TLogSink newSink) {
    {
        std::lock_guard lock(logMutex);
        sink = std::move(newSink);
        if (sink) pending = history;
    }
    Flush();
}

std::vector<std::string> LogHistory() {
    std::lock_guard lock(logMutex);
    return history;
}

void ClearLogHistory() {
    std::lock_guard lock(logMutex);
    history.clear();
    pending.clear();
}

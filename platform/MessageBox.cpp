#include "platform/MessageBox.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <mutex>

namespace {

void DefaultHandler(TMessageKind, const std::string& text) {
    std::fprintf(stderr, "wavory: %s\n", text.c_str());
}

std::mutex handlerMutex;
TMessageHandler& Handler() {
    static TMessageHandler handler = DefaultHandler;
    return handler;
}

void Deliver(TMessageKind kind, const std::string& text) {
    TMessageHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = Handler();
    }
    handler(kind, text);
}

}  // namespace

bool IsGuiThread() {
    const auto* app = QCoreApplication::instance();
    return !app || app->thread() == QThread::currentThread();
}

void ShowMessage(std::string_view text, TMessageKind kind) {
    std::string copy(text);
    if (IsGuiThread()) {
        Deliver(kind, copy);
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [kind, copy] { Deliver(kind, copy); }, Qt::QueuedConnection);
}

TMessageHandler SetMessageHandler(TMessageHandler handler) {
    std::lock_guard lock(handlerMutex);
    TMessageHandler previous = Handler();
    Handler() = handler ? std::move(handler) : TMessageHandler(DefaultHandler);
    return previous;
}

/*
 * Routes every message to one replaceable handler, which writes to standard error by default. The
 * handler is copied under a mutex and called outside it, so a handler may itself call
 * SetMessageHandler. ShowMessage delivers at once on the GUI thread while no TMessagesLater is
 * alive. Otherwise, and from every other thread, it queues delivery on the application's event
 * loop, and the queued call carries its own copy of the text.
 */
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

int messagesLater = 0;  // the GUI thread's alone

}  // namespace

TMessagesLater::TMessagesLater() { ++messagesLater; }
TMessagesLater::~TMessagesLater() { --messagesLater; }

bool IsGuiThread() {
    const auto* app = QCoreApplication::instance();
    return !app || app->thread() == QThread::currentThread();
}

void ShowMessage(std::string_view text, TMessageKind kind) {
    std::string copy(text);
    // With no application there is no loop to queue on, so a live TMessagesLater is ignored and
    // the message is delivered at once.
    if (IsGuiThread() && (messagesLater == 0 || !QCoreApplication::instance())) {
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

/*
 * Runs one handler on the main thread each time its event loop is about to block and wait for
 * events.
 */
#include "platform/IdleHook.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace {

TIdleHandler idleHandler;
QMetaObject::Connection connection;
bool insideHandler = false;

}  // namespace

void SetIdleHandler(TIdleHandler handler) {
    idleHandler = std::move(handler);
    // Later calls only replace the handler; clearing it keeps the connection, which then skips.
    if (connection || !idleHandler) return;
    auto* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
    // With no dispatcher yet, nothing connects, and a later call tries again.
    if (!dispatcher) return;
    connection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] {
        // The handler may itself process events; never nest it.
        if (insideHandler || !idleHandler) return;
        insideHandler = true;
        idleHandler();
        insideHandler = false;
    });
}

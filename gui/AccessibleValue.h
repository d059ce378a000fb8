// Value changes told to assistive technologies (screen readers) at a modest pace.
#pragma once

#include <QAccessible>
#include <QElapsedTimer>
#include <QObject>

#include <cstdint>

// A meter moves with every block; a screen reader needs a few updates a second at
// most (it reads the current value whenever it asks).
constexpr std::int64_t kAccessibleValueIntervalMs = 250;

// Whether an assistive technology listens and kAccessibleValueIntervalMs have passed since
// `last` (the time of the last announcement, kept by the caller); if so `last` is now.
// Costs a flag test while none listens.
inline bool AccessibleValueDue(std::int64_t& last) {
    if (!QAccessible::isActive()) return false;
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    const std::int64_t now = clock.elapsed() + kAccessibleValueIntervalMs;  // the first one always goes
    if (now - last < kAccessibleValueIntervalMs) return false;
    last = now;
    return true;
}

// Tells a listening assistive technology that `object`'s value is now `value`, at most
// once in kAccessibleValueIntervalMs.
inline void AnnounceAccessibleValue(QObject* object, double value, std::int64_t& last) {
    if (!AccessibleValueDue(last)) return;
    QAccessibleValueChangeEvent event(object, value);
    QAccessible::updateAccessibility(&event);
}

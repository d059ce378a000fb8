// The meters as a screen reader reads them, on a private JACK server under Xvfb: the
// generator's tone at -18 dB and then at -9 dB, and silence after it is muted, read
// from the accessibility tree of the real window (an LED column, the level meter's
// bar, a number box), and the value changes told at a modest pace.
#include "support/TestMainWindow.h"
#include "app/MainUnit.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "gui/AccessibleValue.h"
#include "gui/GUIaudioBasicPanel.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class F>
bool PumpUntil(F condition, int ms) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms) Pump(20);
    return condition();
}

// The node whose name is `name`, or (a readout) begins with it and the value.
QAccessibleInterface* FindByName(QAccessibleInterface* node, const QString& name) {
    if (!node || !node->isValid()) return nullptr;
    const QString own = node->text(QAccessible::Name);
    if (own == name || own.startsWith(name + ": ")) return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = FindByName(node->child(i), name)) return found;
    return nullptr;
}

double ValueOf(QAccessibleInterface* node) { return node->valueInterface()->currentValue().toDouble(); }

// The value changes told to assistive technologies, by object, with the time they came.
struct TAnnouncement {
    qint64 Ms;
    double Value;
};
std::map<QObject*, std::vector<TAnnouncement>> gAnnounced;
QElapsedTimer gClock;

void RecordAnnouncement(QAccessibleEvent* event) {
    if (event->type() != QAccessible::ValueChanged) return;
    auto* change = static_cast<QAccessibleValueChangeEvent*>(event);
    gAnnounced[event->object()].push_back({gClock.elapsed(), change->value().toDouble()});
}

}  // namespace

TEST(AccessibleMeters, ReadATonesLevelAsItChangesAndFallsToSilence) {
    static int argc = 1;
    static char name[] = "app_jacktests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    TMessageRecorder recorder;
    InstallMessagePump();

    auto window = std::make_unique<TTestMainWindow>();
    window->show();
    Pump(300);
    TBasicAudioEngine* engine = window->Engine();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->StreamObject()->PA_IsRunning());

    // As a screen reader finds them.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.get());
    QAccessibleInterface* led = FindByName(root, "Generator peak, left");
    QAccessibleInterface* output = FindByName(root, "Output peak, right");
    QAccessibleInterface* bar = FindByName(root, "Left level");
    QAccessibleInterface* hold = FindByName(root, "Generator peak hold, left");
    for (QAccessibleInterface* node : {led, output, bar, hold}) ASSERT_NE(node, nullptr);
    for (QAccessibleInterface* node : {led, output, bar}) ASSERT_NE(node->valueInterface(), nullptr);
    EXPECT_DOUBLE_EQ(ValueOf(led), -96.3);

    // Listening as an assistive technology would.
    gClock.start();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(RecordAnnouncement);
    QAccessible::setActive(true);

    auto* strip = dynamic_cast<TBasicAudioLevelGUI*>(engine->Mixer()->Generator()->GUIobject);
    ASSERT_NE(strip, nullptr);
    window->GeneratorComboBoxChange(0);  // "-18 dB": an amplitude of 16/128
    strip->MuteButton->click();
    const double quiet = 20 * std::log10(16.0 / 128.0), louder = 20 * std::log10(45.0 / 128.0);
    const auto near = [](QAccessibleInterface* node, double dB) { return std::abs(ValueOf(node) - dB) < 0.3; };
    EXPECT_TRUE(PumpUntil([&] { return near(led, quiet) && near(output, quiet) && near(bar, quiet); }, 3000))
        << ValueOf(led) << " " << ValueOf(output) << " " << ValueOf(bar);
    // The number box reads its text: the held peak, in tenths of a dB.
    EXPECT_TRUE(PumpUntil([&] { return std::abs(QLocale().toDouble(hold->text(QAccessible::Value)) - quiet) < 0.15; },
                          2000))
        << hold->text(QAccessible::Value).toStdString();

    window->GeneratorComboBoxChange(1);  // "-9 dB": 45/128
    EXPECT_TRUE(PumpUntil([&] { return near(led, louder) && near(output, louder) && near(bar, louder); }, 3000))
        << ValueOf(led) << " " << ValueOf(output) << " " << ValueOf(bar);
    EXPECT_EQ(led->text(QAccessible::Value), QLocale().toString(std::round(louder * 10) / 10, 'f', 1) + " dB");

    strip->MuteButton->click();
    EXPECT_TRUE(PumpUntil([&] { return ValueOf(led) < -90 && ValueOf(output) < -90 && ValueOf(bar) < -60; }, 8000))
        << ValueOf(led) << " " << ValueOf(output) << " " << ValueOf(bar);

    QAccessible::setActive(false);
    QAccessible::installUpdateHandler(previous);

    // The changes were told while the level moved, a few times a second at most.
    const auto& told = gAnnounced[led->object()];
    ASSERT_GE(told.size(), 3u);
    for (std::size_t i = 1; i < told.size(); ++i)
        EXPECT_GE(told[i].Ms - told[i - 1].Ms, kAccessibleValueIntervalMs - 1) << "announcement " << i;
    bool toldQuiet = false, toldLouder = false;
    for (const TAnnouncement& a : told) {
        toldQuiet = toldQuiet || std::abs(a.Value - quiet) < 0.3;
        toldLouder = toldLouder || std::abs(a.Value - louder) < 0.3;
    }
    EXPECT_TRUE(toldQuiet && toldLouder);
    // The level meter's bar too, though it is no widget of its own.
    const auto& barTold = gAnnounced[nullptr];
    EXPECT_TRUE(std::any_of(barTold.begin(), barTold.end(), [&](const TAnnouncement& a) {
        return std::abs(a.Value - louder) < 0.3;
    }));

    window.reset();
    DispatchPostedMessages();
}

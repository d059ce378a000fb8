// What the tests of the windows share: one QApplication per process, the main
// window's part of placing strips (a column inside a window, strips made by the
// factory), and a real engine without an audio device.
#pragma once

#include "engine/DSPaudiomixerclass.h"
#include "engine/MainSoundEngineObject.h"
#include "gui/ChannelStrips.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

inline void EnsureApp() {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("gui_tests"), nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// Runs the event loop for `ms` milliseconds, delivering the posted messages as it goes.
inline void PumpEvents(int ms) {
    EnsureApp();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        DispatchPostedMessages();
    }
}

// The main window's part of placing strips: a column inside a window, and the
// strip of each of an engine's objects made by the factory the window uses.
class TTestStripHost {
public:
    TTestStripHost() : Column(new QWidget(&Main)) {}
    void CreateStrips(TBasicAudioEngine& engine) { CreateChannelStrips(engine, Column, &Main); }
    void CreateStrips(TDSPAudioMixer& mixer) { CreateChannelStrips(mixer, nullptr, Column, &Main); }
    QWidget Main;
    QWidget* Column;
};

// A real engine without an audio device; with strips, the strips of its objects
// are placed in a test host as the window places them.
class TEngineFixture : public ::testing::Test {
protected:
    explicit TEngineFixture(bool withStrips = false) : FWithStrips(withStrips) {}
    void SetUp() override {
        EnsureApp();
        if (FWithStrips) host = std::make_unique<TTestStripHost>();
        engine = std::make_unique<TBasicAudioEngine>();
        if (FWithStrips) {
            host->CreateStrips(*engine);
            DispatchPostedMessages();
        }
    }
    void TearDown() override {
        engine.reset();
        if (FWithStrips) {
            host.reset();
            DispatchPostedMessages();
        }
    }

    TMessageRecorder recorder;
    std::unique_ptr<TTestStripHost> host;
    std::unique_ptr<TBasicAudioEngine> engine;

private:
    bool FWithStrips;
};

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
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

inline void EnsureApp() {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("gui_tests"), nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

class TTestStripHost : public TStripHost {
public:
    TTestStripHost() : Column(new QWidget(&Main)) {}
    TAudioObjectStrip* CreateStrip(TCustomAudioObject& object, int listIndex) override {
        return CreateChannelStrip(object, listIndex, Column, &Main);
    }
    QWidget Main;
    QWidget* Column;
};

// A real engine without an audio device, set as AudioEngine; with strips, its
// mixer places the strips of its objects in a test host as the window does.
class TEngineFixture : public ::testing::Test {
protected:
    explicit TEngineFixture(bool withStrips = false) : FWithStrips(withStrips) {}
    void SetUp() override {
        EnsureApp();
        if (FWithStrips) {
            host = std::make_unique<TTestStripHost>();
            StripParent = host.get();
        }
        engine = std::make_unique<TBasicAudioEngine>();
        AudioEngine = engine.get();
        if (FWithStrips) DispatchPostedMessages();
    }
    void TearDown() override {
        engine.reset();
        AudioEngine = nullptr;
        if (FWithStrips) {
            StripParent = nullptr;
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

// The main window on a private JACK server under Xvfb: with nothing playing, its
// refresh timers stop, the views present no frame and the stream itself rests; a file
// that plays wakes the stream and the views, and the signal view presents frames
// again; the end of the file puts them back to rest; a tone switched on wakes the stream.
#include "support/TestMainWindow.h"
#include "app/MainUnit.h"
#include "display/GUIaudioMultimodeDisplay.h"
#include "gui/AudioLevelMeterWithDSP.h"
#include "gui/GUIPortAudioControlPanel.h"
#include "gui/GUIaudioBasicPanel.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// The program's own event loop (it waits for events, so the idle handler runs), for `ms`.
void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Pumps until the condition holds, at most `ms`; whether it held.
template <class F>
bool PumpUntil(F condition, int ms) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms) Pump(20);
    return condition();
}

}  // namespace

TEST(WindowOnJack, AtRestNothingRefreshesAndAPlayingFileWakesTheViews) {
    static int argc = 1;
    static char name[] = "app_jacktests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    TMessageRecorder recorder;
    InstallMessagePump();  // posted window messages reach their windows, as in the program

    QTemporaryDir dir;
    const std::string path = WriteWav16(dir.filePath("tone.wav").toStdString(), 44100, 2, 44100 * 2,
                                        [](std::int64_t f, int) {
                                            return static_cast<std::int16_t>(
                                                std::lrint(8000.0 * std::sin(2.0 * std::numbers::pi * 441.0 * f / 44100.0)));
                                        });
    ASSERT_FALSE(path.empty());

    auto window = std::make_unique<TTestMainWindow>();
    window->show();
    Pump(300);
    TBasicAudioEngine* engine = window->Engine();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->StreamObject()->PA_IsRunning());
    ASSERT_NE(window->VUmeter, nullptr);
    ASSERT_NE(window->LevelMeter, nullptr);

    // Nothing to hear: the timers stop, no frame is presented, and the stream rests.
    TBasicPortAudioIO* io = engine->StreamObject();
    EXPECT_TRUE(PumpUntil([&] { return window->DisplaysAsleep() && window->LevelMeter->Sleeping(); }, 3000));
    EXPECT_TRUE(PumpUntil([&] { return io->PA_IsResting(); }, 3000));
    const std::uint64_t restFrames = window->VUmeter->FramesPresented();
    const std::uint64_t restBlocks = io->CallbackCount.load();
    EXPECT_FALSE(window->ControlPanel->RefreshTimer->isActive());
    // The device goes too, except on JACK itself.
    EXPECT_TRUE(io->StreamHostType() == paJACK || io->Stream() == nullptr);
    Pump(1000);
    EXPECT_EQ(window->VUmeter->FramesPresented(), restFrames);
    EXPECT_EQ(io->CallbackCount.load(), restBlocks);
    EXPECT_TRUE(window->DisplaysAsleep());

    // A playing file: everything runs, and the view presents a frame per refresh.
    ASSERT_EQ(engine->LoadFile(path), 0);
    engine->Play();
    EXPECT_FALSE(io->PA_IsResting());
    EXPECT_TRUE(PumpUntil([&] { return !window->DisplaysAsleep() && !window->LevelMeter->Sleeping(); }, 2000));
    EXPECT_TRUE(window->ControlPanel->RefreshTimer->isActive());
    const std::uint64_t before = window->VUmeter->FramesPresented();
    Pump(1000);
    const std::uint64_t played = window->VUmeter->FramesPresented() - before;
    std::printf("signal view while playing: %llu frames in 1 s\n", static_cast<unsigned long long>(played));
    EXPECT_GT(played, 20u);  // 60 at full speed; the machine may be shared
    EXPECT_GT(window->LevelMeter->LastReport.HoldL, -200);

    // The file ends: back to rest once the meters have fallen (about three seconds).
    EXPECT_TRUE(PumpUntil([&] { return !engine->PA_PlayerStatus_PLAY(); }, 5000));
    EXPECT_TRUE(PumpUntil([&] { return window->DisplaysAsleep() && window->LevelMeter->Sleeping(); }, 10000));
    const std::uint64_t endFrames = window->VUmeter->FramesPresented();
    Pump(500);
    EXPECT_EQ(window->VUmeter->FramesPresented(), endFrames);
    // The stream outlasts the meters' fall, then rests again.
    EXPECT_TRUE(PumpUntil([&] { return io->PA_IsResting(); }, 8000));

    // The generator's strip switched on: the tone is heard, so the stream runs again.
    const auto stripOf = [mixer = engine->Mixer()](std::int32_t type) -> TBasicAudioLevelGUI* {
        for (int i = 0; i < mixer->AudioObjects.Count(); ++i)
            if (mixer->AudioObjects[i]->ObjectType == type)
                return dynamic_cast<TBasicAudioLevelGUI*>(mixer->AudioObjects[i]->GUIobject);
        return nullptr;
    };
    TBasicAudioLevelGUI* strip = stripOf(otWaveformGenerator);
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(strip->MuteButton->isChecked());
    strip->MuteButton->click();
    EXPECT_FALSE(io->PA_IsResting());
    const std::uint64_t woken = io->CallbackCount.load();
    Pump(1000);
    EXPECT_GT(io->CallbackCount.load(), woken + 20);
    EXPECT_FALSE(io->PA_IsResting());

    // The input device opens only once the input strip is switched on (on JACK itself it
    // stays open throughout); the stream runs on with it.
    EXPECT_EQ(io->PA_InputOpen(), io->StreamHostType() == paJACK);
    TBasicAudioLevelGUI* inputStrip = stripOf(otStereoInput);
    ASSERT_NE(inputStrip, nullptr);
    ASSERT_TRUE(inputStrip->MuteButton->isChecked());
    inputStrip->MuteButton->click();
    EXPECT_TRUE(io->PA_InputOpen());
    const std::uint64_t listened = io->CallbackCount.load();
    Pump(500);
    EXPECT_GT(io->CallbackCount.load(), listened + 10);
    EXPECT_FALSE(io->StreamWentAway());
    EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
    window.reset();
}

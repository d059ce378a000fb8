// The main window on a private JACK server under Xvfb, its level meter switched to
// loudness by two clicks: the EBU's -23 dBFS tone (1 kHz in both channels) played
// through the engine reads -23.0 LUFS integrated, measured on the window's own ticks.
#include "support/TestMainWindow.h"
#include "app/MainUnit.h"
#include "gui/AudioLevelMeterWithDSP.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numbers>

namespace {

// Each pass handles the events waiting for at most 10 ms, then delivers the posted window
// messages, until `ms` have passed.
void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        DispatchPostedMessages();
    }
}

// Sends only a press, with no release, at (30, 100) in the widget's own coordinates; the test
// asserts that two of these bring the meter to kLoudness.
void Click(QWidget& w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 100), QPointF(30, 100), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &press);
}

}  // namespace

TEST(WindowOnJack, LoudnessModeReadsTheMinus23DbfsToneAsMinus23Lufs) {
    static int argc = 1;
    static char name[] = "app_jacktests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    TMessageRecorder recorder;

    QTemporaryDir dir;
    const QString path = dir.filePath("minus23.wav");
    // Eight seconds at 44100 Hz gives 352800 frames, and the vector holds two interleaved samples
    // per frame.
    const int n = 44100 * 8;
    std::vector<std::int16_t> frames(2 * static_cast<std::size_t>(n));
    // 10^(-23/20) is about 0.0708 of full scale, so the sine peaks near 2320 of 32767 in both
    // channels.
    const double a = std::pow(10.0, -23.0 / 20.0) * 32767.0;
    for (int i = 0; i < n; ++i)
        frames[2 * i] = frames[2 * i + 1] =
            static_cast<std::int16_t>(std::lrint(a * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 44100.0)));
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    // 16-bit PCM WAV, so the tone's level holds to within rounding of each sample.
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.toUtf8().constData(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_short(f, frames.data(), n);
    sf_close(f);

    auto window = std::make_unique<TTestMainWindow>();
    window->show();
    Pump(300);
    TBasicAudioEngine* engine = window->Engine();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->StreamObject()->PA_IsRunning());
    ASSERT_NE(window->LevelMeter, nullptr);
    Click(*window->LevelMeter);
    Click(*window->LevelMeter);
    ASSERT_EQ(window->LevelMeter->Mode(), TAudioLevelMeterEx::kLoudness);

    ASSERT_EQ(engine->LoadFile(path.toStdString()), 0);
    engine->Play();
    // Waits for playback to end, checking every 50 ms and giving up after 30 s, so a file that
    // never stops cannot hang the test.
    QElapsedTimer t;
    t.start();
    while (engine->PA_PlayerStatus_PLAY() && t.elapsed() < 30000) Pump(50);
    Pump(500);  // the worker's last blocks and the meter's next ticks

    const TLoudnessLevels& v = window->LevelMeter->LastLoudness;
    std::printf("the window's meter: integrated %.2f LUFS, range %.2f LU, true peak %.2f dBTP\n", v.Integrated,
                v.Range, v.TruePeakMax);
    EXPECT_NEAR(v.Integrated, -23.0, 0.1);
    // The true peak of a pure sine is its amplitude, so it also reads -23.
    EXPECT_NEAR(v.TruePeakMax, -23.0, 0.2);
    window.reset();
}

// The program end to end on a private JACK server under Xvfb: files named on the
// command line, handed over by a second copy, and dropped on the window play
// what they hold.
#include "app/MainUnit.h"
#include "engine/DSPaudiofileplayer.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "app_jacktests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

struct Tone {
    double left, right;  // frequencies
};

// A stereo 16-bit file of two tones at amplitude 0.3 and 0.2.
QString MakeFile(const QTemporaryDir& dir, const QString& name, Tone tone, double seconds) {
    const QString path = dir.filePath(name);
    const int frames = static_cast<int>(seconds * 44100);
    std::vector<short> data(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        data[2 * i] = static_cast<short>(std::lrint(0.3 * 32767 * std::sin(2 * M_PI * tone.left * i / 44100.0)));
        data[2 * i + 1] = static_cast<short>(std::lrint(0.2 * 32767 * std::sin(2 * M_PI * tone.right * i / 44100.0)));
    }
    WriteWav16(path.toStdString(), 44100, 2, data);
    return path;
}

// What the device played carries the file's two tones at their levels.
void ExpectPlayed(const std::vector<std::vector<double>>& captured, Tone tone) {
    ASSERT_EQ(captured.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const auto heard = AfterLeadingSilence(captured[static_cast<std::size_t>(c)]);
        ASSERT_GT(heard.size(), 44100u / 2) << "channel " << c << " stayed silent";
        const std::vector<double> part(heard.begin() + 1024, heard.begin() + 1024 + 22050);
        const double f = c == 0 ? tone.left : tone.right;
        EXPECT_NEAR(MedianToneAmplitude(part, f, 44100), c == 0 ? 0.3 : 0.2, 0.01) << "channel " << c;
        EXPECT_NEAR(MedianRms(part), (c == 0 ? 0.3 : 0.2) / std::sqrt(2.0), 0.01) << "channel " << c;
    }
}

QProcess* StartWavory(const QStringList& args, int quitAfterMs, const QString& folder = {}) {
    auto* p = new QProcess;
    if (!folder.isEmpty()) p->setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WAVORY_QUIT_AFTER_MS", QString::number(quitAfterMs));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(WAVORY_EXECUTABLE, args);
    return p;
}

}  // namespace

TEST(WavoryEndToEnd, PlaysTheFileNamedOnTheCommandLineAndASecondCopyHandsOverItsFile) {
    App();
    QTemporaryDir dir;
    const Tone first{440, 660}, second{880, 1320};
    const QString a = MakeFile(dir, "first.wav", first, 8);
    const QString b = MakeFile(dir, "second.wav", second, 8);

    std::unique_ptr<QProcess> running(StartWavory({a}, 9000));
    ASSERT_TRUE(running->waitForStarted(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ExpectPlayed(CaptureJackOutput(1.5), first);

    // The second copy hands its file over and ends at once.
    QElapsedTimer timer;
    timer.start();
    // Named relative to its own working folder: the running copy gets the absolute path.
    std::unique_ptr<QProcess> copy(StartWavory({QFileInfo(b).fileName()}, 20000, dir.path()));
    ASSERT_TRUE(copy->waitForFinished(5000));
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(copy->exitCode(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ExpectPlayed(CaptureJackOutput(1.5), second);

    running->waitForFinished(15000);
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running->exitCode(), 0);
}

TEST(WavoryEndToEnd, ADroppedFilePlays) {
    App();
    QTemporaryDir dir;
    const Tone tone{523, 784};
    const QString path = MakeFile(dir, "dropped.wav", tone, 6);
    TMessageRecorder recorder;
    TfrmMain window;
    window.show();
    App().processEvents();
    ASSERT_TRUE(ReopenOnJackHost(*window.Engine()->StreamObject()));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path), QUrl("https://example.org/remote.wav")});
    // As a real drag does: enter over the file list (which takes no drops, so the
    // window's drop target does), then drop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.FileNameComboBox, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.FileNameComboBox, &drop);
    std::vector<std::vector<double>> captured;
    std::thread capture([&] { captured = CaptureJackOutput(2); });
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2300) App().processEvents(QEventLoop::AllEvents, 20);
    capture.join();
    ExpectPlayed(captured, tone);
    EXPECT_EQ(FileNameList.Items, std::vector<std::string>{path.toStdString()});
}

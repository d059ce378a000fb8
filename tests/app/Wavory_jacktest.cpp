// The program end to end on a private JACK server under Xvfb: files named on the
// command line, handed over by a second copy, and dropped on the window play
// what they hold.
#include "support/TestMainWindow.h"
#include "app/MainUnit.h"
#include "app/Settings.h"
#include "app/SingleInstance.h"
#include "display/GUIaudioMultimodeDisplay.h"
#include "gui/GUIaudioBasicPanel.h"
#include "platform/Log.h"
#include "threads/RecordAudioThread.h"
#include "engine/DSPaudiofileplayer.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <thread>

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "app_jacktests";
    static char* argv[] = {name, nullptr};
    static QApplication& app = [] () -> QApplication& {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
        return *new QApplication(argc, argv);
    }();
    InstallMessagePump();  // posted window messages reach their windows, as in the program
    return app;
}

using Tone = TTwoTones;

QString MakeFile(const QTemporaryDir& dir, const QString& name, Tone tone, double seconds) {
    return QString::fromStdString(WriteTwoTones(dir.filePath(name).toStdString(), tone, seconds));
}

QProcess* StartWavory(const QStringList& args, int quitAfterMs, const QString& folder = {},
                      const QString& recordFolder = {}) {
    auto* p = new QProcess;
    if (!folder.isEmpty()) p->setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WAVORY_QUIT_AFTER_MS", QString::number(quitAfterMs));
    // Every copy starts from the defaults: nothing remembered from another test.
    static QTemporaryDir configs;
    static int count = 0;
    const QString config = configs.filePath(QString::number(++count));
    env.insert("XDG_CONFIG_HOME", config);
    // PortAudio, as the checks of these runs expect, though the JACK server answers.
    TWavorySettings settings;
    settings.HostAPI = "PortAudio";
    TSettingsFile(config + "/wavory/wavory.conf").Save(settings);
    if (!recordFolder.isEmpty()) env.insert("WAVORY_RECORD_DIR", recordFolder);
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
    TTestMainWindow window;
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
    EXPECT_EQ(window.Engine()->PlayList().Items, std::vector<std::string>{path.toStdString()});
}

namespace {

// A stereo 16-bit file of reproducible noise, no two blocks alike; returns its samples.
std::vector<std::int16_t> MakeNoiseFile(const QString& path, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * 44100);
    std::vector<std::int16_t> data(2 * frames);
    std::uint32_t x = 12345;
    for (auto& v : data) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(static_cast<std::int32_t>(x >> 16) % 9000);
    }
    WriteWav16(path.toStdString(), 44100, 2, data);
    return data;
}

std::vector<std::int16_t> ReadShorts(const QString& path, sf_count_t* frames = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.toUtf8().constData(), SFM_READ, &info);
    if (!f) return {};
    std::vector<std::int16_t> data(static_cast<std::size_t>(info.frames * info.channels));
    data.resize(static_cast<std::size_t>(sf_readf_short(f, data.data(), info.frames) * info.channels));
    sf_close(f);
    if (frames) *frames = info.frames;
    return data;
}

// Where `recorded` (a 16-bit take, dithered) begins in `source`, at a block boundary;
// -1 when it is not there sample for sample, within the dither's step.
std::ptrdiff_t FindBlockAligned(const std::vector<std::int16_t>& source, const std::vector<std::int16_t>& recorded) {
    if (recorded.size() < 64) return -1;
    const auto near = [](std::int16_t a, std::int16_t b) { return std::abs(a - b) <= 1; };
    for (std::size_t at = 0; at + recorded.size() <= source.size(); at += 2 * 512)
        if (std::equal(recorded.begin(), recorded.begin() + 64, source.begin() + static_cast<std::ptrdiff_t>(at), near))
            return std::equal(recorded.begin(), recorded.end(), source.begin() + static_cast<std::ptrdiff_t>(at), near)
                       ? static_cast<std::ptrdiff_t>(at)
                       : -1;
    return -1;
}

QStringList FilesIn(const QString& folder, const QString& pattern) {
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

std::uint32_t DataSizeField(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(76)) return 0;
    const QByteArray b = f.read(4);
    return b.size() == 4 ? qFromLittleEndian<quint32>(b.constData()) : 0;
}

}  // namespace

TEST(WavoryEndToEnd, ARecordingOfAKilledProgramOpensWithAllButItsLastSecondAndTheNextStartRepairsIt) {
    App();
    QTemporaryDir dir, takes, runtime;
    // A runtime folder of its own: a copy that another test runs beside it must not be
    // handed this test's starts (the repairing start would then end at once, repairing nothing).
    struct TRuntime {
        QByteArray Before = qgetenv("XDG_RUNTIME_DIR");
        explicit TRuntime(const QString& path) { qputenv("XDG_RUNTIME_DIR", path.toUtf8()); }
        ~TRuntime() { qputenv("XDG_RUNTIME_DIR", Before); }
    } ownRuntime(runtime.path());
    const QString song = dir.filePath("noise.wav");
    const auto source = MakeNoiseFile(song, 25);

    std::unique_ptr<QProcess> wavory(StartWavory({song}, 60000, {}, takes.path()));
    ASSERT_TRUE(wavory->waitForStarted(5000));
    QProcess search;
    search.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Wavory"});
    ASSERT_TRUE(search.waitForFinished(20000));
    const QString window = QString::fromUtf8(search.readAllStandardOutput()).split('\n').first().trimmed();
    ASSERT_FALSE(window.isEmpty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the file plays by now
    // The player strip's Record button: the strip column starts at 538, the player strip at 66 in it.
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "--window", window, "637", "395", "click", "1"}), 0);
    QElapsedTimer t;
    t.start();
    while (FilesIn(takes.path(), "TAudioFilePlayer *.wav").isEmpty() && t.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(FilesIn(takes.path(), "TAudioFilePlayer *.wav").size(), 1);
    const QString take = takes.filePath(FilesIn(takes.path(), "TAudioFilePlayer *.wav").first());
    std::this_thread::sleep_for(std::chrono::milliseconds(10000));
    wavory->kill();  // SIGKILL: no chance to complete anything
    ASSERT_TRUE(wavory->waitForFinished(5000));

    // Readers take the file as it is: all but (at most) the last second of the ten.
    sf_count_t frames = 0;
    const auto recorded = ReadShorts(take, &frames);
    EXPECT_GE(frames, 9 * 44100) << "frames the header counts";
    const qint64 onDisk = (QFileInfo(take).size() - 80) / 4;
    EXPECT_LE(onDisk - frames, 44100);
    EXPECT_GE(FindBlockAligned(source, recorded), 0) << "the take is not the file's samples";
    QProcess soxi;
    soxi.start("soxi", {"-s", take});
    ASSERT_TRUE(soxi.waitForFinished(5000));
    EXPECT_EQ(soxi.exitCode(), 0);
    EXPECT_EQ(soxi.readAllStandardOutput().trimmed().toLongLong(), frames);

    // The next start completes the header: every whole frame on disk counts. The user
    // is told once, in a message: which file, and how much audio it holds.
    const QString messages = dir.filePath("messages.txt");
    qputenv("WAVORY_MESSAGES_TO", messages.toUtf8());
    // It runs until it has said so (a loaded machine may take seconds to start its threads).
    std::unique_ptr<QProcess> again(StartWavory({}, 20000, {}, takes.path()));
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(messages) && waited.elapsed() < 19000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(again->waitForFinished(40000));
    qunsetenv("WAVORY_MESSAGES_TO");
    EXPECT_EQ(again->exitCode(), 0);
    {
        QFile told(messages);
        ASSERT_TRUE(told.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(told.readAll()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(onDisk) / 44100);
        EXPECT_EQ(lines[0], "information\tA recording was cut off when Wavory last ended. It has been repaired: \"" +
                                take + "\" holds " + seconds + " of audio.");
    }
    EXPECT_EQ(QFileInfo(take).size(), 80 + onDisk * 4);
    EXPECT_EQ(DataSizeField(take), static_cast<std::uint32_t>(onDisk * 4));
    sf_count_t repairedFrames = 0;
    const auto repaired = ReadShorts(take, &repairedFrames);
    EXPECT_EQ(repairedFrames, onDisk);
    EXPECT_GE(FindBlockAligned(source, repaired), 0) << "the repaired take is not the file's samples";
}

TEST(WavoryEndToEnd, AFullDiskEndsTheRecordingOnceWithAValidFileAndPlaybackGoesOn) {
    App();
    QTemporaryDir dir, mountPoint;
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=5m", "tmpfs", mountPoint.path()}) != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    struct TUnmount {
        QString path;
        ~TUnmount() { QProcess::execute("umount", {path}); }
    } unmount{mountPoint.path()};
    {
        // All but 1.5 MB taken already: the recording reaches the end in about nine seconds.
        QFile filler(mountPoint.filePath("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        ASSERT_EQ(filler.write(QByteArray(5 * 1024 * 1024 - 1536 * 1024, 'f')), 5 * 1024 * 1024 - 1536 * 1024);
    }
    SetRecordingFolder(mountPoint.path().toStdString());
    const Tone tone{523, 784};
    const QString song = MakeFile(dir, "long.wav", tone, 30);
    TMessageRecorder recorder;
    TTestMainWindow window;
    window.show();
    App().processEvents();
    ASSERT_TRUE(ReopenOnJackHost(*window.Engine()->StreamObject()));
    window.UniqueInstance1OtherInstance({song});
    auto* player = dynamic_cast<TBasicAudioLevelGUI*>(window.Engine()->Mixer()->FilePlayer()->GUIobject);
    ASSERT_NE(player, nullptr);
    auto pump = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) App().processEvents(QEventLoop::AllEvents, 10);
    };
    pump(300);
    player->RecordButton->click();
    QElapsedTimer t;
    t.start();
    while (recorder.Messages.empty() && t.elapsed() < 20000) pump(20);
    ASSERT_EQ(recorder.Messages.size(), 1u) << [] {
        std::string all;
        for (const auto& l : LogHistory()) all += l + "\n";
        return all;
    }() << QDir(mountPoint.path()).entryList().join(", ").toStdString();
    pump(300);
    EXPECT_EQ(recorder.Messages.size(), 1u);  // once
    const QStringList takes = FilesIn(mountPoint.path(), "TAudioFilePlayer *.wav");
    ASSERT_EQ(takes.size(), 1);
    const QString take = mountPoint.filePath(takes.first());
    EXPECT_NE(recorder.Messages[0].find("Recording " + take.toStdString() + " stopped: No space left on device"),
              std::string::npos)
        << recorder.Messages[0];
    const auto log = LogHistory();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(take.toStdString() + " stopped:") != std::string::npos; }),
              log.end());
    // The file ends at its last whole block, and its header says so.
    const qint64 size = QFileInfo(take).size();
    EXPECT_EQ((size - 80) % 2048, 0);
    EXPECT_GT(size, 1024 * 1024);
    EXPECT_EQ(DataSizeField(take), static_cast<std::uint32_t>(size - 80));
    sf_count_t frames = 0;
    ReadShorts(take, &frames);
    EXPECT_EQ(frames, (size - 80) / 4);
    // The strip is no longer recording; the file plays on.
    EXPECT_FALSE(player->RecordButton->isChecked());
    for (auto& o : window.Engine()->Mixer()->AudioObjects.Items) EXPECT_FALSE(o->Recording);
    // Record pressed again on the full disk: one message, in plain words, that names the
    // take and the reason; its other folders are on the full disk too. The strip lets go.
    const QByteArray homeBefore = qgetenv("HOME");
    qputenv("HOME", mountPoint.filePath("home").toUtf8());
    recorder.Messages.clear();
    player->RecordButton->click();
    t.restart();
    while (recorder.Messages.empty() && t.elapsed() < 5000) pump(20);
    pump(300);
    qputenv("HOME", homeBefore);
    ASSERT_EQ(recorder.Messages.size(), 1u);
    const std::string& again = recorder.Messages[0];
    EXPECT_EQ(again.rfind("The recording \"TAudioFilePlayer ", 0), 0u) << again;
    EXPECT_NE(again.find(".wav\" cannot start: it cannot be written to \"" + mountPoint.path().toStdString() +
                         "\" (No space left on device)"),
              std::string::npos)
        << again;
    for (const char* internal : {"function", "Code", "WF", "Block"})
        EXPECT_EQ(again.find(internal), std::string::npos) << again;
    EXPECT_EQ(FilesIn(mountPoint.path(), "TAudioFilePlayer *.wav").size(), 1);
    EXPECT_FALSE(player->RecordButton->isChecked());
    for (auto& o : window.Engine()->Mixer()->AudioObjects.Items) EXPECT_FALSE(o->Recording);
    std::vector<std::vector<double>> captured;
    std::thread capture([&] { captured = CaptureJackOutput(1.5); });
    pump(1700);
    capture.join();
    ExpectPlayed(captured, tone);
    SetRecordingFolder("");
}

TEST(WavoryEndToEnd, ABurstOfAThousandHandOversLeavesTheWindowAnsweringAndPlaysTheLastFile) {
    App();
    QTemporaryDir dir, runtime;
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const Tone other{440, 660}, last{880, 1320};
    const QString a = MakeFile(dir, "a.wav", other, 4);
    const QString b = MakeFile(dir, "b.wav", last, 6);
    TMessageRecorder recorder;
    TTestMainWindow window;
    TSingleInstance instance("WavoryBurstTest");
    ASSERT_TRUE(instance.Listen());
    QObject::connect(&instance, &TSingleInstance::OtherInstance, &window, &TfrmMain::UniqueInstance1OtherInstance);
    window.show();
    App().processEvents();
    ASSERT_TRUE(ReopenOnJackHost(*window.Engine()->StreamObject()));
    // The window has shown its views before it is timed (a Wayland compositor exposes it later than X does).
    QElapsedTimer shown;
    shown.start();
    while (!(window.VUmeter && window.VUmeter->Exposed()) && shown.elapsed() < 10000)
        App().processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(window.VUmeter && window.VUmeter->Exposed());

    // The window's answer time: the longest gap between ticks of a 5 ms timer.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sinceTick.isValid()) longestGap = std::max(longestGap, sinceTick.elapsed());
        sinceTick.restart();
    });
    probe.start(5);
    std::unique_ptr<QThread> copies(QThread::create([a, b] {
        TSingleInstance copy("WavoryBurstTest");
        for (int i = 0; i < 999; ++i) copy.ForwardToRunningCopy({a}, 2000);
        copy.ForwardToRunningCopy({b}, 2000);
    }));
    copies->start();
    QElapsedTimer t;
    t.start();
    while (!copies->isFinished()) App().processEvents(QEventLoop::AllEvents, 5);
    const qint64 burst = t.elapsed();
    std::vector<std::vector<double>> captured;
    std::thread capture([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(TSingleInstance::MinHandOverIntervalMs + 500));
        captured = CaptureJackOutput(1.5);
    });
    t.restart();
    while (t.elapsed() < TSingleInstance::MinHandOverIntervalMs + 2200) App().processEvents(QEventLoop::AllEvents, 5);
    capture.join();
    probe.stop();
    std::printf("1000 hand-overs in %lld ms; the window's longest pause %lld ms\n", static_cast<long long>(burst),
                static_cast<long long>(longestGap));
    EXPECT_LT(longestGap, 100);
    EXPECT_EQ(window.Engine()->PlayList().Items, std::vector<std::string>{b.toStdString()});
    ExpectPlayed(captured, last);
    qputenv("XDG_RUNTIME_DIR", runtimeBefore);
}

namespace {

QStringList NewLines(const QString& path, int& seen) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    const QStringList fresh = lines.mid(seen);
    seen = static_cast<int>(lines.size());
    return fresh;
}

}  // namespace

// Each kind of file that cannot be played, handed to the running program while it
// plays: one message naming the file and the reason in plain words, and that the
// file that played goes on; and it does, undisturbed.
TEST(WavoryEndToEnd, EachFileThatCannotBePlayedGivesOneClearMessageAndThePlayingFileGoesOn) {
    App();
    QTemporaryDir dir, runtime;
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString messages = dir.filePath("messages.txt");
    qputenv("WAVORY_MESSAGES_TO", messages.toUtf8());
    const Tone tone{440, 660};
    const QString good = MakeFile(dir, "good.wav", tone, 60);

    const QString gone = dir.filePath("gone.wav");
    const QString notes = dir.filePath("notes.mp3");
    {
        QFile f(notes);
        f.open(QIODevice::WriteOnly);
        f.write("These are notes about a song, not the song.\n");
    }
    const QString codec = dir.filePath("codec.wav");
    {
        QFile in(good), out(codec);
        in.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly);
        QByteArray bytes = in.read(44 + 4 * 44100);
        bytes[20] = '\x77';  // the format tag of the 'fmt ' chunk: no encoding anyone knows
        bytes[21] = '\x77';
        out.write(bytes);
    }
    const QString cut = dir.filePath("cut.ogg");
    ASSERT_EQ(QProcess::execute("sox", {good, "-C", "3", dir.filePath("whole.ogg"), "trim", "0", "5"}), 0);
    {
        QFile in(dir.filePath("whole.ogg")), out(cut);
        in.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly);
        out.write(in.read(2000));  // a download cut short inside its first pages
    }
    struct Case {
        QString path;
        QString reason;
        bool viaSecondCopy;
    };
    const Case cases[] = {
        // Named by a second copy while it existed, gone by the time it is played.
        {gone, "the file does not exist.", false},
        // A second copy refuses it by itself; handed over all the same (the hand-over is open to any client).
        {"/dev/zero", "it is a device, not a file.", false},
        {notes, "it is not an audio file.", true},
        {codec, "it is a WAV file of an encoding this program does not read (format tag 0x7777).", true},
        {cut, "it is cut short.", true},
    };

    std::unique_ptr<QProcess> wavory(StartWavory({good}, 120000));
    ASSERT_TRUE(wavory->waitForStarted(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    int seen = 0;
    ExpectPlayed(CaptureJackOutput(1.0), tone);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        if (c.viaSecondCopy) {
            std::unique_ptr<QProcess> copy(StartWavory({c.path}, 20000));
            ASSERT_TRUE(copy->waitForFinished(10000));
            EXPECT_EQ(copy->exitCode(), 0) << copy->readAllStandardError().toStdString();
        } else {
            TSingleInstance copy("WavoryMutex");
            ASSERT_TRUE(copy.ForwardToRunningCopy({c.path}));
        }
        // The file that played goes on meanwhile, and after.
        ExpectPlayed(CaptureJackOutput(1.2), tone);
        const QStringList shown = NewLines(messages, seen);
        ASSERT_EQ(shown.size(), 1) << shown.join("\n").toStdString();
        EXPECT_EQ(shown[0].toStdString(), ("error\t\"" + c.path + "\" cannot be played: " + c.reason + "\\n\"" + good + "\" plays on.").toStdString());
        ExpectPlayed(CaptureJackOutput(1.0), tone);
        EXPECT_TRUE(NewLines(messages, seen).isEmpty());
    }
    wavory->terminate();
    wavory->waitForFinished(15000);
    qunsetenv("WAVORY_MESSAGES_TO");
    qputenv("XDG_RUNTIME_DIR", runtimeBefore);
}

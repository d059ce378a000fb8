// The program's command line, run as a user runs it: what each option prints, on
// which stream, with which exit code; the options that only print run without a
// display, which proves they open no window.
#include "support/TestAudio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

struct TRun {
    int Code = -1;
    QString Out, Err;
};

// The real program with `args`; without a display unless `display` is set.
TRun Wavory(const QStringList& args, bool display = false, int quitAfterMs = 0) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display) {
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");  // a window would need an X server: there is none
    }
    if (quitAfterMs > 0) env.insert("WAVORY_QUIT_AFTER_MS", QString::number(quitAfterMs));
    p.setProcessEnvironment(env);
    p.start(WAVORY_EXECUTABLE, args);
    TRun run;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.Out = QString::fromLocal8Bit(p.readAllStandardOutput());
    run.Err = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

}  // namespace

TEST(CommandLine, EachOptionPrintsWhatItShouldWithItsExitCodeAndNoWindow) {
    QTemporaryDir dir;
    const QString song = dir.filePath("song.wav");
    WriteWav16(song.toStdString(), 44100, 2, 4410, [](std::int64_t, int) { return std::int16_t{0}; });
    QFile(dir.filePath("notes.txt")).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("empty");

    struct Case {
        QStringList args;
        int code;
        QStringList out;  // each is on standard output
        QStringList err;  // each is on standard error
    };
    const QString missing = dir.filePath("missing.flac");
    const QString notes = dir.filePath("notes.txt");
    const QString empty = dir.filePath("empty");
    const Case cases[] = {
        {{"--help"}, 0, {"Usage: wavory [options] [FILE|FOLDER...]", "WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3",
                         "--version", "--list-devices", "--host <NAME>", "--device <NAME>", "--reset-settings",
                         "Start from the default settings."}, {}},
        {{"-h"}, 0, {"Usage: wavory"}, {}},
        {{"--version"}, 0, {"Wavory 1.23 (built 2021-05-15)\n", "\nQt 6.", "\nPortAudio V19", "\nlibsndfile 1.",
                            "\nlibmpg123 1.", "\nlibsoxr 0.", "\nlibsamplerate 0."}, {}},
        {{"-v"}, 0, {"Wavory 1.23"}, {}},
        {{"-vh"}, 0, {"Usage: wavory"}, {}},  // short options group; help wins
        {{"-help"}, 2, {}, {"wavory: Unknown options: e, l, p."}},
        // The interfaces and devices as the settings list them: the private JACK server's among them.
        // JACK itself first: the server answers, so it is the way taken by default.
        {{"--list-devices"}, 0, {"JACK  (default)\n    Input   system  (default)\n    Output  system  (default)\n", "= JACK Audio Connection Kit", "Output  ", "= system"}, {}},
        {{"--bogus"}, 2, {}, {"wavory: Unknown option 'bogus'.", "Try 'wavory --help' for more information."}},
        {{"--host"}, 2, {}, {"wavory: Missing value after '--host'."}},
        {{missing}, 2, {}, {"wavory: cannot play '" + missing + "': no such file or folder"}},
        {{song, notes}, 2, {}, {"wavory: cannot play '" + notes + "': not a WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3 file"}},
        {{empty}, 2, {}, {"wavory: cannot play '" + empty + "': the folder holds no"}},
        {{"--host", "nosuch", song}, 2, {}, {"wavory: there is no audio interface 'nosuch'"}},
        {{"--device", "nosuch", song}, 2, {}, {"wavory: there is no device 'nosuch'"}},
        {{"--host", "JACK", "--device", "nosuch"}, 2, {}, {"wavory: the audio interface 'JACK' has no device 'nosuch'"}},
        {{"--host", "JACK Audio Connection Kit", "--device", "nosuch"}, 2, {},
         {"wavory: the audio interface 'JACK Audio Connection Kit' has no device 'nosuch'"}},
        {{"--host", "PipeWire"}, 2, {}, {"wavory: no PipeWire server answers"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const TRun run = Wavory(c.args);
        EXPECT_EQ(run.Code, c.code) << run.Err.toStdString();
        for (const QString& text : c.out) EXPECT_TRUE(run.Out.contains(text)) << run.Out.toStdString();
        for (const QString& text : c.err) EXPECT_TRUE(run.Err.contains(text)) << run.Err.toStdString();
        if (c.code == 0) {
            // Nothing but the answer: the audio libraries' own chatter stays out of it.
            EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
        } else {
            EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
            EXPECT_FALSE(run.Err.contains("ALSA lib")) << run.Err.toStdString();
        }
    }

    // The proof holds: what does open a window cannot run here without a display.
    const TRun window = Wavory({song});
    EXPECT_NE(window.Code, 0);
    EXPECT_TRUE(window.Err.contains("could not connect to display")) << window.Err.toStdString();
}

// --host and --device choose where this run plays: PortAudio's JACK client plays the
// file, where without them JACK itself (the client "wavory") would.
TEST(CommandLine, HostAndDeviceChooseWhereThisRunPlays) {
    QTemporaryDir dir, runtime;
    const QString song = dir.filePath("song.wav");
    WriteWav16(song.toStdString(), 44100, 2, 10 * 44100, [](std::int64_t f, int) {
        return static_cast<std::int16_t>(std::lrint(0.3 * 32767 * std::sin(2 * M_PI * 440.0 * f / 44100.0)));
    });
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());  // a copy of its own, not handing over
    auto clients = []() {
        QProcess lsp;
        lsp.start("jack_lsp", {"-c"});
        lsp.waitForFinished(5000);
        return QString::fromLocal8Bit(lsp.readAllStandardOutput());
    };
    for (const QStringList& choice : {QStringList{"--host", "JACK Audio Connection Kit", "--device", "system"},
                                      QStringList{"--device", "system"},
                                      QStringList{"--host", "2"}}) {
        SCOPED_TRACE(choice.join(' ').toStdString());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WAVORY_QUIT_AFTER_MS", "4000");
        p.setProcessEnvironment(env);
        p.start(WAVORY_EXECUTABLE, choice + QStringList{song});
        ASSERT_TRUE(p.waitForStarted(5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const QString ports = clients();
        const auto heard = CaptureJackOutput(0.5);
        ASSERT_TRUE(p.waitForFinished(15000));
        EXPECT_EQ(p.exitCode(), 0);
        // PortAudio's JACK host is connected to the server's playback ports; ALSA's plugin is not there.
        EXPECT_TRUE(ports.contains(QRegularExpression("\\nPortAudio[^\\n]*:out_\\d+\\n\\s+system:playback_1")))
            << ports.toStdString();
        EXPECT_FALSE(ports.contains("alsa-jack")) << ports.toStdString();
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_NEAR(MedianToneAmplitude(heard[0], 440.0, 44100), 0.3, 0.02);
    }
}

// --host jack: the program is JACK's client "wavory", its out_1/out_2 connected to the
// server's playback ports, and plays the file there.
TEST(CommandLine, HostJackPlaysAsTheClientWavory) {
    QTemporaryDir dir, runtime;
    const QString song = dir.filePath("song.wav");
    WriteWav16(song.toStdString(), 44100, 2, 10 * 44100, [](std::int64_t f, int) {
        return static_cast<std::int16_t>(std::lrint(0.3 * 32767 * std::sin(2 * M_PI * 440.0 * f / 44100.0)));
    });
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WAVORY_QUIT_AFTER_MS", "4000");
    p.setProcessEnvironment(env);
    p.start(WAVORY_EXECUTABLE, {"--host", "jack", song});
    ASSERT_TRUE(p.waitForStarted(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    QProcess lsp;
    lsp.start("jack_lsp", {"-c"});
    lsp.waitForFinished(5000);
    const QString ports = QString::fromLocal8Bit(lsp.readAllStandardOutput());
    const auto heard = CaptureJackOutput(0.5);
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitCode(), 0);
    for (const char* port : {"(^|\\n)wavory:out_1\\n\\s+system:playback_1\\n", "(^|\\n)wavory:out_2\\n\\s+system:playback_2\\n"})
        EXPECT_TRUE(ports.contains(QRegularExpression(port))) << ports.toStdString();
    EXPECT_FALSE(ports.contains("PortAudio")) << ports.toStdString();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_NEAR(MedianToneAmplitude(heard[0], 440.0, 44100), 0.3, 0.02);
}

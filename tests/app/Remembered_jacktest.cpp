// On the private JACK server: remembered devices come back (or the defaults, when
// they are gone), and the running program answers the desktop's media controls
// (playerctl on a private session bus) with what the device then plays.
#include "support/TestWindows.h"
#include "support/TestMainWindow.h"
#include "app/MainUnit.h"
#include "app/Settings.h"
#include "gui/GUIPortAudioControlPanel.h"
#include "platform/Log.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// The host API name as the stream reports it, used both in the remembered settings and in the
// expected stream name.
constexpr const char* kJack = "JACK Audio Connection Kit";



// The match is on the whole line, so a message with any extra or missing character does not count.
bool LogHas(const std::string& line) {
    const auto log = LogHistory();
    return std::find(log.begin(), log.end(), line) != log.end();
}

}  // namespace

// Both cases write to the same settings path, and both must end up playing on "system": the first
// because it is remembered, the second because the remembered device is gone and the default takes
// its place.
TEST(RememberedDevices, TheyComeBackAndWhatIsGoneFallsBackToTheDefaultWithALogLine) {
    EnsureApp();
    InstallMessagePump();
    TMessageRecorder recorder;
    QTemporaryDir dir;
    const QString path = dir.filePath("wavory.conf");
    // A null fallback means no log line is checked for that case; otherwise the exact line must
    // appear in the log.
    const struct {
        const char *host, *output, *fallback;
    } cases[] = {
        {kJack, "system", nullptr},
        {kJack, "Gone Device", "The output device \"Gone Device\" is not there now; the default \"system\" is used."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        TWavorySettings remembered;
        remembered.HostAPI = c.host;
        remembered.InputDevice = "system";
        remembered.OutputDevice = c.output;
        ASSERT_TRUE(TSettingsFile(path).Save(remembered));
        // The log is cleared before each window starts, so LogHas only sees lines from this start.
        ClearLogHistory();
        {
            // The window lives in its own block so it is closed and destroyed before the file is
            // read back below.
            TTestMainWindow window;
            // false asks for the remembered settings to be restored rather than reset.
            window.UseSettings(std::make_unique<TSettingsFile>(path), false);
            window.show();
            // Events are pumped so the stream has started before it is inspected.
            PumpEvents(100);
            const TPortaudioIO& io = *window.Engine()->StreamObject();
            EXPECT_TRUE(io.PA_IsRunning());
            EXPECT_EQ(io.StreamHostAPIName(), kJack);
            EXPECT_EQ(io.StreamOutputName(), "system");
            // The host box shows the short label "JACK", not the full host API name.
            EXPECT_EQ(window.ControlPanel->HostBox->text(), "JACK");
            if (c.fallback) {
                EXPECT_TRUE(LogHas(c.fallback));
            }
            window.close();
        }
        // What runs is what is remembered next time.
        const auto saved = TSettingsFile(path).Load();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->HostAPI, kJack);
        // In the "Gone Device" case this is "system", not the remembered name: the fallback is
        // what gets saved for the next run.
        EXPECT_EQ(saved->OutputDevice, "system");
    }

    // An interface that is gone: PortAudio's default, named in the log.
    TWavorySettings gone;
    gone.HostAPI = "Vanished Sound System";
    gone.OutputDevice = "x";
    ASSERT_TRUE(TSettingsFile(path).Save(gone));
    ClearLogHistory();
    TTestMainWindow window;
    window.UseSettings(std::make_unique<TSettingsFile>(path), false);
    window.show();
    PumpEvents(100);
    const auto log = LogHistory();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        // rfind with position 0 tests for a prefix; the default's name follows it and depends on
        // the machine, so only the beginning is compared.
        return line.rfind("The audio interface \"Vanished Sound System\" is not there now; the default \"", 0) == 0;
    }));
    // PortAudio's default host API index, which the stream takes when the remembered interface is
    // absent.
    EXPECT_EQ(window.Engine()->StreamObject()->PA_HostAPI, Pa_GetDefaultHostApi());
}

namespace {

// 12 s: 440 Hz left and 660 Hz right for six seconds, then 880 and 1320 Hz; amplitudes 0.3 and 0.2.
std::string TwoTones(const QString& path) {
    // SF_INFO starts zeroed; for writing, libsndfile needs the sample rate, channel count and
    // format set.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.toUtf8().constData(), SFM_WRITE, &info);
    // This title is what playerctl later reports as xesam:title.
    sf_set_string(f, SF_STR_TITLE, "Two Tones");
    // 12 × 44100 = 529200 frames.
    const int frames = 12 * 44100;
    // Interleaved stereo: two shorts per frame, left at even and right at odd indices.
    std::vector<short> data(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // The switch happens at frame 264600, which is the 6 s mark.
        const double f0 = i < 6 * 44100 ? 440 : 880;
        // 0.3 of full scale gives a peak of about 9830.
        data[2 * i] = static_cast<short>(std::lrint(0.3 * 32767 * std::sin(2 * M_PI * f0 * i / 44100.0)));
        // The right channel is 1.5 × f0: 660 Hz, then 1320 Hz, at 0.2 of full scale.
        data[2 * i + 1] = static_cast<short>(std::lrint(0.2 * 32767 * std::sin(2 * M_PI * 1.5 * f0 * i / 44100.0)));
    }
    sf_writef_short(f, data.data(), frames);
    sf_close(f);
    return path.toStdString();
}

// Runs a program and waits up to 10 s. A program that does not finish yields "(no answer)", so a
// comparison fails with readable text instead of hanging. Output is trimmed to drop the trailing
// newline.
QString Output(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) return "(no answer)";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// "-p wavory" directs each playerctl command at the player named wavory.
QString Playerctl(const QStringList& args) { return Output("playerctl", QStringList{"-p", "wavory"} + args); }

// Sleeps in real time without pumping events; the program under test runs in its own process.
void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What the device plays for a second, after the leading silence.
std::vector<std::vector<double>> Heard(double seconds = 1.0) {
    auto captured = CaptureJackOutput(seconds);
    for (auto& channel : captured) channel = AfterLeadingSilence(channel);
    return captured;
}

// The left channel must carry f0 at 0.3 × gain and the right 1.5 × f0 at 0.2 × gain. A sine's RMS
// is amplitude/√2, so 0.3 gives about 0.212. Tolerance is 0.01.
void ExpectTones(const std::vector<std::vector<double>>& heard, double f0, double gain) {
    ASSERT_EQ(heard.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        // More than 22050 samples (half a second at 44100 Hz) must remain after the silence is
        // dropped.
        ASSERT_GT(heard[c].size(), 22050u) << "channel " << c << " stayed silent";
        const double amplitude = (c == 0 ? 0.3 : 0.2) * gain;
        EXPECT_NEAR(MedianToneAmplitude(heard[c], c == 0 ? f0 : 1.5 * f0, 44100), amplitude, 0.01) << "channel " << c;
        EXPECT_NEAR(MedianRms(heard[c]), amplitude / std::sqrt(2.0), 0.01) << "channel " << c;
    }
}

}  // namespace

TEST(MediaControls, PlayerctlDrivesTheRunningProgramAndTheDevicePlaysWhatItAsks) {
    // playerctl and dbus-send need a session bus; without one the test is skipped.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    QTemporaryDir dir;
    const std::string song = TwoTones(dir.filePath("two tones.wav"));
    QProcess wavory;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WAVORY_QUIT_AFTER_MS", "60000");
    // The child's configuration location is the temporary folder, where the settings below are
    // saved before it starts.
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    // PortAudio, as before the direct ways, though the JACK server answers.
    TWavorySettings settings;
    settings.HostAPI = "PortAudio";
    TSettingsFile(dir.filePath("config") + "/wavory/wavory.conf").Save(settings);
    wavory.setProcessEnvironment(env);
    // The child's error output goes to the test's own error output.
    wavory.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wavory.start(WAVORY_EXECUTABLE, {});
    ASSERT_TRUE(wavory.waitForStarted(5000));
    // Polls up to 100 times with 100 ms pauses, about 10 s plus the time of each call, until the
    // player appears on the bus.
    for (int i = 0; i < 100 && !Output("playerctl", {"-l"}).split('\n').contains("wavory"); ++i) Wait(100);
    ASSERT_TRUE(Output("playerctl", {"-l"}).split('\n').contains("wavory"));
    EXPECT_EQ(Playerctl({"status"}), "Stopped");

    Playerctl({"open", QUrl::fromLocalFile(QString::fromStdString(song)).toString()});
    // Gives the opened file time to reach the device before capturing.
    Wait(800);
    ExpectTones(Heard(), 440, 1.0);
    EXPECT_EQ(Playerctl({"status"}), "Playing");
    // mpris:length is in microseconds, so 12 s gives 12000000. In the fully encoded URL the space
    // in "two tones.wav" becomes %20.
    EXPECT_EQ(Playerctl({"metadata", "--format", "{{xesam:title}}|{{mpris:length}}|{{xesam:url}}"}),
              "Two Tones|12000000|" + QUrl::fromLocalFile(QString::fromStdString(song)).toString(QUrl::FullyEncoded));

    Playerctl({"pause"});
    Wait(300);
    // No silence trimming here, because silence is what is expected; the RMS must stay under 1e-4.
    const auto paused = CaptureJackOutput(0.5);
    ASSERT_EQ(paused.size(), 2u);
    EXPECT_LT(MedianRms(paused[0]), 1e-4);
    EXPECT_EQ(Playerctl({"status"}), "Paused");

    // An absolute seek to 7 s; playerctl prints the position with six decimals.
    Playerctl({"position", "7"});
    EXPECT_EQ(Playerctl({"position"}), "7.000000");
    Playerctl({"play"});
    Wait(400);
    // 7 s is past the 6 s switch.
    ExpectTones(Heard(), 880, 1.0);  // the second half

    // Volume 0.5 is checked as a halving of amplitude: 0.15 on the left and 0.1 on the right.
    Playerctl({"volume", "0.5"});
    EXPECT_EQ(Playerctl({"volume"}), "0.500000");
    Wait(300);
    ExpectTones(Heard(), 880, 0.5);

    const double before = Playerctl({"position"}).toDouble();
    // "8-" seeks 8 s back from the current position. From somewhere past 7 s this lands below 6 s,
    // in the first half; std::max mirrors a clamp at 0.
    Playerctl({"position", "8-"});
    const double after = Playerctl({"position"}).toDouble();
    EXPECT_NEAR(after, std::max(before - 8, 0.0), 0.3);
    Wait(300);
    // A 0.6 s capture holds 26460 samples, so the leading silence must stay under 4410 samples
    // (0.1 s) for the 22050 minimum to hold.
    ExpectTones(Heard(0.6), 440, 0.5);  // back in the first half

    Playerctl({"stop"});
    EXPECT_EQ(Playerctl({"status"}), "Stopped");
    Wait(300);
    const auto stopped = CaptureJackOutput(0.5);
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_LT(MedianRms(stopped[0]), 1e-4);

    // Asks the program to quit through the MPRIS Quit method, then expects a normal exit with code
    // 0.
    Output("dbus-send", {"--session", "--type=method_call", "--dest=org.mpris.MediaPlayer2.wavory",
                      "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"});
    ASSERT_TRUE(wavory.waitForFinished(10000));
    EXPECT_EQ(wavory.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(wavory.exitCode(), 0);
}

// The media controls on a private session bus: every method and property as a
// desktop's sound menu uses them, the signals that tell it what changed, and no
// bus at all.
#include "support/TestWindows.h"
#include "support/TestMainWindow.h"
#include "app/MainUnit.h"
#include "app/MprisService.h"
#include "engine/DSPaudioStereoOutput.h"
#include "gui/GUIaudioOutputPanel.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "platform/Log.h"
#include "support/TestAudio.h"
#include "support/TestEngine.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QSlider>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <sndfile.h>

namespace {



}  // namespace

// What the player says on the bus, as a sound menu hears it.
class TBusListener : public QObject {
    Q_OBJECT
public:
    // These are the maps of changed properties, kept only for the Player interface, in the order
    // they arrived.
    std::vector<QVariantMap> Changes;
    // These are the positions sent with each Seeked signal, in microseconds.
    std::vector<qlonglong> Seeks;
public slots:
    // The list of invalidated properties is ignored; the test checks only the values that are
    // announced.
    void Changed(const QString& interface, const QVariantMap& changed, const QStringList&) {
        if (interface == "org.mpris.MediaPlayer2.Player") Changes.push_back(changed);
    }
    void Seeked(qlonglong position) { Seeks.push_back(position); }
};

namespace {

// Each test gets a private dbus-daemon, a shown window, a service on one named connection and a
// client on another, so nothing reaches the real session bus.
class MprisTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        // --print-address=1 writes the bus address to standard output, and it is read as the first
        // line.
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus.waitForStarted(5000));
        ASSERT_TRUE(bus.waitForReadyRead(5000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        window = std::make_unique<TTestMainWindow>();
        window->show();
        PumpEvents(30);
        engine = window->Engine();
        // The service keeps references to the engine and the window, so TearDown destroys it
        // before the window.
        service = std::make_unique<TMprisService>(*window->Engine(), *window, QDBusConnection::connectToBus(address, "wavory-player"));
        ASSERT_TRUE(service->Registered());
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "sound-menu"));
        ASSERT_TRUE(client->isConnected());
        // The listener is subscribed through old-style SLOT strings, which is why TBusListener
        // uses Q_OBJECT and the generated moc file is included at the end.
        client->connect(service->ServiceName(), TMprisService::kObjectPath, "org.freedesktop.DBus.Properties",
                        "PropertiesChanged", &listener,
                        SLOT(Changed(QString, QVariantMap, QStringList)));
        client->connect(service->ServiceName(), TMprisService::kObjectPath, "org.mpris.MediaPlayer2.Player",
                        "Seeked", &listener, SLOT(Seeked(qlonglong)));
    }
    void TearDown() override {
        service.reset();
        window.reset();
        client.reset();
        // Named connections are reused by name, so they are dropped here; otherwise the next
        // test's connectToBus would get a connection to the terminated daemon.
        QDBusConnection::disconnectFromBus("sound-menu");
        QDBusConnection::disconnectFromBus("wavory-player");
        bus.terminate();
        bus.waitForFinished(5000);
        DispatchPostedMessages();
    }

    // A call as the sound menu makes it; the answer is waited for with the window answering.
    QDBusMessage Call(const QString& method, const QVariantList& args = {},
                      const QString& interface = "org.mpris.MediaPlayer2.Player") {
        QDBusMessage m = QDBusMessage::createMethodCall(service->ServiceName(), TMprisService::kObjectPath, interface,
                                                        method);
        m.setArguments(args);
        // BlockWithGui keeps processing events while it waits. The service answers from this same
        // thread, so a fully blocking call would wait until the timeout.
        QDBusMessage reply = client->call(m, QDBus::BlockWithGui, 5000);
        PumpEvents(20);
        if (window->Engine()) SettleEngine(*engine);  // after Quit there is none
        return reply;
    }
    QVariant Get(const QString& property) {
        const QDBusMessage reply = Call("Get", {"org.mpris.MediaPlayer2.Player", property},
                                        "org.freedesktop.DBus.Properties");
        // An error reply carries no arguments and yields an invalid QVariant; a good reply wraps
        // its value in a QDBusVariant.
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments()[0].value<QDBusVariant>().variant();
    }
    void Set(const QString& property, const QVariant& value) {
        Call("Set", {"org.mpris.MediaPlayer2.Player", property, QVariant::fromValue(QDBusVariant(value))},
             "org.freedesktop.DBus.Properties");
    }
    // Metadata arrives as a marshalled a{sv}, which must be demarshalled into a map.
    QVariantMap Metadata() { return qdbus_cast<QVariantMap>(Get("Metadata").value<QDBusArgument>()); }
    // The last value announced for `property`.
    QVariant Announced(const QString& property) const {
        // The search runs from the newest announcement back, so a later value wins.
        for (auto it = listener.Changes.rbegin(); it != listener.Changes.rend(); ++it)
            if (it->contains(property)) return it->value(property);
        return {};
    }
    // Writes a stereo 16-bit WAV file at 44100 Hz in which every sample is 1000, with a title tag
    // only when a title is given; 8 seconds give 352800 frames.
    std::string Tone(const QString& name, const char* title, int seconds) {
        const std::string path = dir.filePath(name).toStdString();
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (title) sf_set_string(f, SF_STR_TITLE, title);
        std::vector<short> data(2 * 44100 * static_cast<std::size_t>(seconds), 1000);
        sf_writef_short(f, data.data(), 44100 * seconds);
        sf_close(f);
        return path;
    }

    TMessageRecorder recorder;
    QProcess bus;
    QString address;
    QTemporaryDir dir;
    std::unique_ptr<TfrmMain> window;
    TBasicAudioEngine* engine = nullptr;
    std::unique_ptr<TMprisService> service;
    std::unique_ptr<QDBusConnection> client;
    TBusListener listener;
};

}  // namespace

TEST_F(MprisTest, TheSoundMenuDrivesTheTransportAndSeesWhatPlays) {
    QDir(dir.path()).mkdir("folder");
    const std::string a = Tone("folder/a.wav", "First tone", 8);
    const std::string b = Tone("folder/b.wav", nullptr, 4);
    // Before anything is loaded, the service reports Stopped and the NoTrack id, and it cannot
    // play.
    EXPECT_EQ(Get("PlaybackStatus").toString(), "Stopped");
    EXPECT_EQ(Metadata().value("mpris:trackid").value<QDBusObjectPath>().path(), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    EXPECT_FALSE(Get("CanPlay").toBool());

    EXPECT_EQ(Call("OpenUri", {QUrl::fromLocalFile(QString::fromStdString(a)).toString()}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(engine->LoadedFilename(), a);
    EXPECT_EQ(Get("PlaybackStatus").toString(), "Playing");
    QVariantMap m = Metadata();
    EXPECT_EQ(m.value("xesam:title").toString(), "First tone");
    // A length of 8 s is reported in microseconds as 8000000.
    EXPECT_EQ(m.value("mpris:length").toLongLong(), 8000000);
    EXPECT_EQ(m.value("xesam:url").toString(), QUrl::fromLocalFile(QString::fromStdString(a)).toString());
    const QString track = m.value("mpris:trackid").value<QDBusObjectPath>().path();
    // Track ids use the player's own object-path prefix.
    EXPECT_TRUE(track.startsWith("/org/wavory/track/"));
    EXPECT_EQ(Announced("PlaybackStatus").toString(), "Playing");

    Call("Pause");
    EXPECT_EQ(engine->PA_previousCommand(), 2);
    EXPECT_EQ(Announced("PlaybackStatus").toString(), "Paused");

    // Places in microseconds; only the track playing, only within it.
    Call("SetPosition", {QVariant::fromValue(QDBusObjectPath(track)), qlonglong(2500000)});
    EXPECT_EQ(Get("Position").toLongLong(), 2500000);
    // 2500000 µs · 44100 / 1000000 gives frame 110250.
    EXPECT_EQ(engine->PositionFrames(), 2500000LL * 44100 / 1000000);
    ASSERT_FALSE(listener.Seeks.empty());
    // Setting a position also announces it through Seeked.
    EXPECT_EQ(listener.Seeks.back(), 2500000);
    // Seek moves relative to the current place: 2.5 s + 1 s = 3.5 s. A seek of −60 s stops at the
    // start.
    Call("Seek", {qlonglong(1000000)});
    EXPECT_EQ(Get("Position").toLongLong(), 3500000);
    Call("Seek", {qlonglong(-60000000)});
    EXPECT_EQ(Get("Position").toLongLong(), 0);
    // A stale track id, a place beyond the 8 s file and a negative place are each ignored, so the
    // position stays at 0.
    Call("SetPosition", {QVariant::fromValue(QDBusObjectPath("/org/wavory/track/999")), qlonglong(1000000)});
    Call("SetPosition", {QVariant::fromValue(QDBusObjectPath(track)), qlonglong(9000000)});
    Call("SetPosition", {QVariant::fromValue(QDBusObjectPath(track)), qlonglong(-1)});
    EXPECT_EQ(Get("Position").toLongLong(), 0);

    // Volume is the gain; the fader shows it in dB.
    Set("Volume", 0.5);
    // The fifth mixer object is taken as the stereo output whose gain the Volume property sets.
    auto* output = static_cast<TDSPAudioStereoOutput*>(engine->Mixer()->AudioObjects[4]);
    EXPECT_NEAR(output->TargetGain(), 0.5, 1e-12);
    EXPECT_NEAR(Get("Volume").toDouble(), 0.5, 1e-12);
    EXPECT_NEAR(Announced("Volume").toDouble(), 0.5, 1e-12);
    EXPECT_EQ(dynamic_cast<TAudioOutputGUI*>(output->GUIobject)->VolumeSlider->value(), -60);
    // Values below 0 are clamped to 0 and values above 1 are clamped to 1.
    const std::pair<double, double> volumes[] = {{-1, 0}, {2, 1}, {0, 0}, {1, 1}};
    for (auto [set, expected] : volumes) {
        Set("Volume", set);
        EXPECT_EQ(Get("Volume").toDouble(), expected) << set;
    }

    // Repeat, as the menu's loop switch.
    auto* panel = dynamic_cast<TAudioPlayerPanel*>(engine->Mixer()->FilePlayer()->GUIobject);
    // "Track" turns on the panel's repeat box, "Sometimes" is no loop value and leaves repeat on,
    // and "None" turns repeat off.
    Set("LoopStatus", "Track");
    EXPECT_TRUE(panel->RepeatBox->isChecked());
    EXPECT_EQ(Announced("LoopStatus").toString(), "Track");
    Set("LoopStatus", "Sometimes");
    EXPECT_TRUE(engine->PA_LoopPlayMode());
    Set("LoopStatus", "None");
    EXPECT_FALSE(engine->PA_LoopPlayMode());

    Call("Play");
    EXPECT_EQ(Get("PlaybackStatus").toString(), "Playing");
    Call("PlayPause");
    EXPECT_EQ(Get("PlaybackStatus").toString(), "Paused");
    // The second PlayPause resumes playback, and Stop then returns the position to 0.
    Call("PlayPause");
    Call("Stop");
    EXPECT_EQ(Get("PlaybackStatus").toString(), "Stopped");
    EXPECT_EQ(engine->PositionFrames(), 0);

    // A folder: next and previous, each track with an id and title of its own.
    const auto savedFolder = TAudioPlayerPanel::FolderDialog;
    // The folder dialog is replaced only for the duration of OpenFolder and restored straight
    // after.
    TAudioPlayerPanel::FolderDialog = [&](QWidget*) { return dir.filePath("folder"); };
    window->OpenFolder();
    TAudioPlayerPanel::FolderDialog = savedFolder;
    SettleEngine(*engine);
    EXPECT_TRUE(Get("CanGoNext").toBool());
    Call("Next");
    EXPECT_EQ(engine->LoadedFilename(), b);
    m = Metadata();
    // b.wav has no title tag, so the file name is used as its title.
    EXPECT_EQ(m.value("xesam:title").toString(), "b.wav");
    EXPECT_EQ(m.value("mpris:length").toLongLong(), 4000000);
    EXPECT_NE(m.value("mpris:trackid").value<QDBusObjectPath>().path(), track);
    // The last entry in the folder has no next entry.
    EXPECT_FALSE(Get("CanGoNext").toBool());
    EXPECT_EQ(Announced("Metadata").value<QDBusArgument>().currentType(), QDBusArgument::MapType);
    // Previous returns to a and plays it.
    Call("Previous");
    EXPECT_EQ(engine->LoadedFilename(), a);
    EXPECT_EQ(Get("PlaybackStatus").toString(), "Playing");
}

// OpenUri takes local WAV and MP3 files only; everything else is refused with a
// reason, a log line in one line, and the player goes on as it was.
TEST_F(MprisTest, OpenUriOpensLocalSoundFilesOnly) {
    const std::string song = Tone("song.wav", nullptr, 2);
    // A good file is loaded first, so each refusal can be checked to leave it playing.
    Call("OpenUri", {QUrl::fromLocalFile(QString::fromStdString(song)).toString()});
    ASSERT_EQ(engine->LoadedFilename(), song);
    QFile(dir.filePath("notes.txt")).open(QIODevice::WriteOnly);
    // Refused URIs: a remote scheme, a file URL with a host, a text file, a missing file, a
    // folder, two relative forms, a path with an encoded newline, and an empty URI.
    const QString refused[] = {
        "http://example.org/song.mp3",
        "file://elsewhere.example.org" + dir.filePath("song.wav"),
        QUrl::fromLocalFile(dir.filePath("notes.txt")).toString(),
        QUrl::fromLocalFile(dir.filePath("missing.wav")).toString(),
        QUrl::fromLocalFile(dir.path()).toString() + "/",
        "song.wav",
        "file:song.wav",
        "file:///tmp/%0Aforged%20line.wav",
        "",
    };
    for (const QString& uri : refused) {
        SCOPED_TRACE(uri.toStdString());
        ClearLogHistory();
        const QDBusMessage reply = Call("OpenUri", {uri});
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        // Each refused URI is answered with InvalidArgs rather than left unanswered.
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
        ASSERT_EQ(LogHistory().size(), 1u);
        // Exactly one log line is written, and it holds no newline, even though the decoded path
        // contains one.
        EXPECT_EQ(LogHistory()[0].find('\n'), std::string::npos);
        EXPECT_EQ(engine->LoadedFilename(), song);
        EXPECT_EQ(engine->PA_previousCommand(), 1);
    }
}

TEST_F(MprisTest, TheRootInterfaceRaisesAndQuits) {
    // Identity belongs to the root interface, so it is read with that interface name.
    const QDBusMessage identity = Call("Get", {"org.mpris.MediaPlayer2", "Identity"}, "org.freedesktop.DBus.Properties");
    ASSERT_FALSE(identity.arguments().isEmpty());
    EXPECT_EQ(identity.arguments()[0].value<QDBusVariant>().variant().toString(), "Wavory");
    Call("Raise", {}, "org.mpris.MediaPlayer2");
    EXPECT_TRUE(window->isVisible());
    // Quit closes the window the same way its Close button does, which leaves no engine; Call
    // therefore skips SettleEngine here.
    Call("Quit", {}, "org.mpris.MediaPlayer2");
    PumpEvents(50);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->Engine(), nullptr);
}

TEST(Mpris, WithoutASessionBusTheProgramGoesOnAndSaysSoOnce) {
    EnsureApp();
    TMessageRecorder recorder;
    TTestMainWindow window;
    window.show();
    PumpEvents(30);
    ClearLogHistory();
    // The address names a socket that does not exist, so the connection fails.
    TMprisService service(*window.Engine(), window, QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "no-bus"));
    EXPECT_FALSE(service.Registered());
    const auto log = LogHistory();
    ASSERT_EQ(log.size(), 1u);
    // Exactly one log line reports the missing bus.
    EXPECT_EQ(log[0].rfind("No session bus", 0), 0u) << log[0];
    window.PlayPause();  // the window works as ever
    // The failed named connection is dropped so that later tests start without it.
    QDBusConnection::disconnectFromBus("no-bus");
}

#include "MprisService_test.moc"

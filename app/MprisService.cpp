/*
 * Puts the engine's player on the session bus as MPRIS. The constructor hangs the root and player
 * adaptors on one object, watches the engine's transport events and then registers the object and
 * a service name. Every property the adaptors read is computed on demand from the engine. Announce
 * compares a fresh map of the player's properties with the last one it sent and signals only the
 * entries that differ. Once the engine reports Closing, the engine pointer is null, and every
 * query then falls back to a neutral answer (stopped, no track, cannot play).
 */
#include "app/MprisService.h"

#include "files/AudioDecoder.h"
#include "engine/DSPaudioStereoOutput.h"
#include "gui/GUIaudioOutputPanel.h"
#include "platform/Log.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace {

constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Text from the bus as it may go into the log: one line, of a sane length.
QString Printable(const QString& text) {
    // Cuts the text to 512 characters and turns every control character, newlines included, into
    // '?'.
    QString shown = text.left(512);
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = '?';
    return shown;
}

// Compares object paths by their text, and maps key by key through this same test, so that an
// unchanged Metadata map does not count as a change.
bool SameValue(const QVariant& a, const QVariant& b) {
    if (a.metaType() == QMetaType::fromType<QDBusObjectPath>() && b.metaType() == a.metaType())
        return a.value<QDBusObjectPath>().path() == b.value<QDBusObjectPath>().path();
    if (a.metaType() == QMetaType::fromType<QVariantMap>() && b.metaType() == a.metaType()) {
        const QVariantMap x = a.toMap(), y = b.toMap();
        // Two maps whose sorted key lists differ hold different keys, so they cannot be equal.
        if (x.keys() != y.keys()) return false;
        for (auto it = x.begin(); it != x.end(); ++it)
            if (!SameValue(it.value(), y.value(it.key()))) return false;
        return true;
    }
    return a == b;
}

// Null when there is no engine or the mixer has no output.
TDSPAudioStereoOutput* OutputObject(TBasicAudioEngine* engine) {
    TDSPAudioMixer* mixer = engine ? engine->Mixer() : nullptr;
    return mixer ? mixer->Output() : nullptr;
}

// Null when the output has no strip, or has one of another kind.
TAudioOutputGUI* OutputStrip(TBasicAudioEngine* engine) {
    TDSPAudioStereoOutput* output = OutputObject(engine);
    return output ? dynamic_cast<TAudioOutputGUI*>(output->GUIobject) : nullptr;
}

}  // namespace

TMprisService::TMprisService(TBasicAudioEngine& engine, QWidget& window, QDBusConnection bus)
    : FWindow(window), FBus(std::move(bus)) {
    new TMprisRootAdaptor(&FObject, *this);
    // Both adaptors are children of FObject. Only the player adaptor is kept, because it emits
    // Seeked.
    FPlayer = new TMprisPlayerAdaptor(&FObject, *this);
    FEngine = &engine;
    {
        // The observer goes on before any bus work, so the early returns below still leave it in
        // place for the destructor to remove.
        FObserverId = FEngine->AddObserver([this](TTransportEvent event) { TransportChanged(event); });
        FTrackPath = FEngine->Facts().Path;
        // A file that is already loaded gets number 1, so its id differs from the NoTrack path.
        if (!FTrackPath.empty()) FTrackNumber = 1;
    }
    if (TAudioOutputGUI* strip = OutputStrip(FEngine))
        connect(strip, &TAudioOutputGUI::VolumeChanged, this, [this] { Announce(); });

    if (!FBus.isConnected()) {
        LogLine(("No session bus (" + FBus.lastError().message() +
                 "): the desktop's media keys and sound menu cannot reach Wavory.")
                    .toStdString());
        return;
    }
    // If any step fails, FRegistered stays false and Announce sends nothing.
    if (!FBus.registerObject(kObjectPath, &FObject, QDBusConnection::ExportAdaptors)) {
        LogLine("The media controls cannot be offered on the session bus: " + FBus.lastError().message().toStdString());
        return;
    }
    FServiceName = kServiceName;
    // A second player of ours takes the name the MPRIS rules give for another instance.
    if (!FBus.registerService(FServiceName)) {
        // For example, with pid 4321 the name becomes
        // "org.mpris.MediaPlayer2.wavory.instance4321".
        FServiceName += ".instance" + QString::number(QCoreApplication::applicationPid());
        if (!FBus.registerService(FServiceName)) {
            LogLine("The media controls cannot be offered on the session bus: " +
                    FBus.lastError().message().toStdString());
            // The object comes off the bus as well, so nothing of ours remains there.
            FBus.unregisterObject(kObjectPath);
            return;
        }
    }
    FRegistered = true;
    // FAnnounced is still empty here, so this first call sends every property.
    Announce();
}

TMprisService::~TMprisService() {
    // After Closing, FEngine is null and the engine is not touched.
    if (FEngine) FEngine->RemoveObserver(FObserverId);
    if (FRegistered) {
        FBus.unregisterService(FServiceName);
        FBus.unregisterObject(kObjectPath);
    }
}

TBasicAudioEngine* TMprisService::Engine() const { return FEngine; }

void TMprisService::TransportChanged(TTransportEvent event) {
    switch (event) {
        case TTransportEvent::Closing:
            FEngine = nullptr;
            break;
        case TTransportEvent::Position:
            // Seeked carries the new position in microseconds, read just now.
            if (FRegistered) emit FPlayer->Seeked(Position());
            break;
        case TTransportEvent::Track:
            // Reopening the same path keeps the id. A new path moves the number on, for example
            // from "/org/wavory/track/1" to "/org/wavory/track/2".
            if (FEngine->Facts().Path != FTrackPath) {
                FTrackPath = FEngine->Facts().Path;
                ++FTrackNumber;
            }
            break;
        default:
            break;
    }
    Announce();
}

void TMprisService::Announce() {
    if (!FRegistered) return;
    // CanPause is read through CanPlay, the same as in the adaptor.
    const QVariantMap now{
        {"PlaybackStatus", PlaybackStatus()}, {"LoopStatus", LoopStatus()},   {"Metadata", Metadata()},
        {"Volume", Volume()},                 {"CanGoNext", CanGoNext()},     {"CanGoPrevious", CanGoPrevious()},
        {"CanPlay", CanPlay()},               {"CanPause", CanPlay()},        {"CanSeek", CanSeek()},
    };
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it)
        if (!FAnnounced.contains(it.key()) || !SameValue(FAnnounced.value(it.key()), it.value()))
            changed.insert(it.key(), it.value());
    // The map is stored even when nothing changed, so the next call compares against the latest
    // state.
    FAnnounced = now;
    if (changed.isEmpty()) return;
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    // The signal carries the interface name, the changed properties and an empty list of
    // invalidated names.
    signal << QString(kPlayerInterface) << changed << QStringList();
    FBus.send(signal);
}

QString TMprisService::PlaybackStatus() const {
    if (!FEngine) return "Stopped";
    // The engine's last command decides the status: 1 reads as Playing, 2 as Paused, and anything
    // else as Stopped.
    switch (FEngine->PA_previousCommand()) {
        case 1: return "Playing";
        case 2: return "Paused";
        default: return "Stopped";
    }
}

QString TMprisService::LoopStatus() const {
    // The answer is Playlist only when both loop mode and play-list mode are on.
    if (!FEngine || !FEngine->PA_LoopPlayMode()) return "None";
    return FEngine->PA_PlayListMode() ? "Playlist" : "Track";
}

void TMprisService::SetLoopStatus(const QString& value) {
    if (!FEngine) return;
    if (value != "None" && value != "Track" && value != "Playlist") {
        LogLine("Media controls: no such loop status: " + Printable(value).toStdString());
        return;
    }
    // Repeat loops the file, or the folder it came from (the player strip's box follows).
    FEngine->SetPA_LoopPlayMode(value != "None");
    Announce();
}

QDBusObjectPath TMprisService::TrackId() const {
    if (FTrackPath.empty()) return QDBusObjectPath(kNoTrack);
    return QDBusObjectPath("/org/wavory/track/" + QString::number(FTrackNumber));
}

const TAudioTags& TMprisService::Tags() const {
    // The tags are read once per path. Later calls for the same path return the cached copy.
    if (FTagsPath != FTrackPath) {
        FTagsPath = FTrackPath;
        FTags = FTrackPath.empty() ? TAudioTags{} : ReadAudioTags(FTrackPath);
    }
    return FTags;
}

QVariantMap TMprisService::Metadata() const {
    QVariantMap m{{"mpris:trackid", QVariant::fromValue(TrackId())}};
    if (!FEngine || FTrackPath.empty()) return m;
    const QString path = QString::fromStdString(FTrackPath);
    const std::int64_t length = FEngine->LengthFrames();
    // An unknown (negative) length leaves the entry out. For example, 441000 frames at 44100 Hz
    // give 10,000,000 microseconds.
    if (length >= 0 && FEngine->Rate() > 0) m["mpris:length"] = qlonglong(length * 1000000 / FEngine->Rate());
    const TAudioTags& tags = Tags();
    // Without a title tag, the file name is shown.
    m["xesam:title"] = tags.Title.empty() ? QFileInfo(path).fileName() : QString::fromStdString(tags.Title);
    m["xesam:url"] = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    if (!tags.Artist.empty()) m["xesam:artist"] = QStringList{QString::fromStdString(tags.Artist)};
    if (!tags.Album.empty()) m["xesam:album"] = QString::fromStdString(tags.Album);
    return m;
}

double TMprisService::Volume() const {
    const TDSPAudioStereoOutput* output = OutputObject(FEngine);
    // Converts the output's dB to a gain. With no output the answer is 1.0.
    return output ? TDSPAudioStereoOutput::GainOfDB(output->VolumeDB()) : 1.0;
}

void TMprisService::SetVolume(double value) {
    if (std::isnan(value)) return;
    // The volume is the gain itself; nothing plays louder than the file.
    const double dB = value <= 0 ? TDSPAudioStereoOutput::kSilenceDB : 20 * std::log10(std::min(value, 1.0));
    if (TAudioOutputGUI* strip = OutputStrip(FEngine))
        strip->SetVolumeDB(dB);
    else if (TDSPAudioStereoOutput* output = OutputObject(FEngine))
        output->SetVolumeDB(dB);
    Announce();
}

qlonglong TMprisService::Position() const {
    if (!FEngine || FEngine->Rate() == 0 || FEngine->LoadedFilename().empty()) return 0;
    // A negative position counts as 0. For example, 88200 frames at 44100 Hz give 2,000,000
    // microseconds.
    return std::max<std::int64_t>(FEngine->PositionFrames(), 0) * 1000000 / FEngine->Rate();
}

bool TMprisService::CanGoNext() const {
    if (!FEngine) return false;
    const int count = static_cast<int>(FEngine->PlayList().Items.size()), index = FEngine->PlayList().ItemIndex;
    // Needs at least two items and a current item before the last. With 3 items and index 2 the
    // answer is false.
    return count >= 2 && index < count - 1;
}

// Any list of two or more items allows Previous, whatever the index.
bool TMprisService::CanGoPrevious() const { return FEngine && FEngine->PlayList().Items.size() >= 2; }

bool TMprisService::CanPlay() const { return FEngine && !FEngine->ChosenEntry().empty(); }

bool TMprisService::CanSeek() const { return FEngine && !FEngine->LoadedFilename().empty(); }

// Takes a plain function pointer. The adaptors' captureless lambdas convert to it.
void TMprisService::Command(void (*command)(TBasicAudioEngine& engine)) {
    if (!FEngine) return;
    command(*FEngine);
    Announce();
}

void TMprisService::Seek(qlonglong offset) {
    // The offset is in microseconds: 5,000,000 seeks 5.0 seconds forward, and a negative offset
    // seeks back.
    if (CanSeek()) FEngine->SeekBy(static_cast<double>(offset) / 1e6);
}

void TMprisService::SetPosition(const QDBusObjectPath& track, qlonglong position) {
    // Meant for another track, or outside this one: nothing, as the rules say.
    if (!CanSeek() || track.path() != TrackId().path() || position < 0) return;
    // For example, 2,000,000 microseconds at 48000 Hz give frame 96000.
    const double frame = static_cast<double>(position) * FEngine->Rate() / 1e6;
    const std::int64_t length = FEngine->LengthFrames();
    // A position past the end is ignored. With the length unknown, a very large bound stands in as
    // the limit.
    if (frame > (length >= 0 ? static_cast<double>(length) : 1e13)) return;
    FEngine->Seek(std::llround(frame));
}

QString TMprisService::OpenUri(const QString& uri) {
    const auto refuse = [&uri](const QString& why) {
        LogLine(("Not opened for the media controls: \"" + Printable(uri) + "\": " + why + ".").toStdString());
        return why;
    };
    if (!FEngine) return refuse("the player has closed");
    const QUrl url(uri, QUrl::StrictMode);
    // Local files only: nothing from the network, nothing a remote name could make.
    if (!url.isValid() || url.scheme() != "file" || !(url.host().isEmpty() || url.host() == "localhost"))
        return refuse("Wavory opens local files only (file:// addresses)");
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !QFileInfo(path).isAbsolute()) return refuse("Wavory opens local files only");
    // The extension is checked before the disk is touched.
    if (!IsAudioFileName(path.toStdString())) return refuse("Wavory plays WAV and MP3 files only");
    const QFileInfo info(path);
    if (!info.isFile()) return refuse("there is no such file");
    // The current file is paused or stopped first. The canonical path resolves links and dots.
    FEngine->PauseOrStop();
    FEngine->Open({info.canonicalFilePath().toStdString()}, false);
    Announce();
    return {};
}

void TMprisService::Raise() {
    FWindow.showNormal();
    FWindow.raise();
    FWindow.activateWindow();
}

void TMprisService::Quit() {
    // After the reply has gone: closing ends the program.
    QTimer::singleShot(0, &FWindow, &QWidget::close);
}

void TMprisPlayerAdaptor::Next() {
    FService.Command([](TBasicAudioEngine& e) { e.Next(); });
}
void TMprisPlayerAdaptor::Previous() {
    FService.Command([](TBasicAudioEngine& e) { e.Previous(); });
}
void TMprisPlayerAdaptor::Pause() {
    // Does nothing unless playing, so a Pause while paused does not resume.
    FService.Command([](TBasicAudioEngine& e) {
        if (e.State() == TTransportState::Playing) e.Pause();
    });
}
void TMprisPlayerAdaptor::PlayPause() {
    FService.Command([](TBasicAudioEngine& e) { e.TogglePause(); });
}
void TMprisPlayerAdaptor::Stop() {
    FService.Command([](TBasicAudioEngine& e) { e.Stop(); });
}
void TMprisPlayerAdaptor::Play() {
    // Toggles only when not already playing, so a Play while playing leaves it playing.
    FService.Command([](TBasicAudioEngine& e) {
        if (e.State() != TTransportState::Playing) e.TogglePause();
    });
}

void TMprisObject::Refuse(const QString& why) const {
    // A direct call, not coming from the bus, gets no reply at all.
    if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, why);
}

void TMprisPlayerAdaptor::OpenUri(const QString& Uri) {
    const QString why = FService.OpenUri(Uri);
    // The adaptor's parent is FObject, the TMprisObject it was built on.
    if (!why.isEmpty()) static_cast<const TMprisObject*>(parent())->Refuse(why);
}

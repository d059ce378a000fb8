// The player on the session bus as MPRIS (org.mpris.MediaPlayer2 and its Player
// interface): the desktop's media keys and sound menu drive the transport,
// volume and repeat, open local files, and see what plays and where.
#pragma once

#include "engine/MainSoundEngineObject.h"
#include "files/AudioTags.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class TfrmMain;
class TMprisPlayerAdaptor;

// The object on the bus that the interfaces belong to: the context of a call is
// known to it, not to the interfaces.
class TMprisObject : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // Answers the call being handled with an error (from the bus only).
    void Refuse(const QString& why) const;
};

class TMprisService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.wavory";

    // Offers the engine's player on `bus`, with `window` the one raised or closed;
    // without a bus the program goes on without it (one log line).
    TMprisService(TBasicAudioEngine& engine, QWidget& window, QDBusConnection bus = QDBusConnection::sessionBus());
    ~TMprisService() override;

    bool Registered() const { return FRegistered; }
    QString ServiceName() const { return FServiceName; }

    // What the adaptors answer and do.
    QString PlaybackStatus() const;
    QString LoopStatus() const;
    void SetLoopStatus(const QString& value);
    QVariantMap Metadata() const;
    double Volume() const;
    void SetVolume(double value);
    qlonglong Position() const;
    bool CanGoNext() const;
    bool CanGoPrevious() const;
    bool CanPlay() const;
    bool CanSeek() const;
    // A transport command of the engine's, then the changes announced.
    void Command(void (*command)(TBasicAudioEngine& engine));
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& track, qlonglong position);
    // Empty when opened; else why not.
    QString OpenUri(const QString& uri);
    void Raise();
    void Quit();

private:
    TBasicAudioEngine* Engine() const;
    QDBusObjectPath TrackId() const;
    const TAudioTags& Tags() const;
    // Sends PropertiesChanged for what changed since the last time.
    void Announce();
    void TransportChanged(TTransportEvent event);

    QWidget& FWindow;
    QDBusConnection FBus;
    TMprisObject FObject;
    TMprisPlayerAdaptor* FPlayer = nullptr;
    bool FRegistered = false;
    QString FServiceName;
    TBasicAudioEngine* FEngine = nullptr;
    int FObserverId = 0;
    QVariantMap FAnnounced;
    // One id per loaded track; the tags of the last path asked for.
    std::string FTrackPath;
    int FTrackNumber = 0;
    mutable std::string FTagsPath;
    mutable TAudioTags FTags;
};

class TMprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
    TMprisRootAdaptor(QObject* object, TMprisService& service) : QDBusAbstractAdaptor(object), FService(service) {}
    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return "Wavory"; }
    QStringList SupportedUriSchemes() const { return {"file"}; }
    QStringList SupportedMimeTypes() const { return {"audio/x-wav", "audio/wav", "audio/mpeg"}; }
public slots:
    void Raise() { FService.Raise(); }
    void Quit() { FService.Quit(); }

private:
    TMprisService& FService;
};

class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(QString LoopStatus READ LoopStatus WRITE SetLoopStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPlay)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    TMprisPlayerAdaptor(QObject* object, TMprisService& service) : QDBusAbstractAdaptor(object), FService(service) {}
    QString PlaybackStatus() const { return FService.PlaybackStatus(); }
    QString LoopStatus() const { return FService.LoopStatus(); }
    void SetLoopStatus(const QString& value) { FService.SetLoopStatus(value); }
    double Rate() const { return 1.0; }
    void SetRate(double) {}  // plays at its own rate only
    QVariantMap Metadata() const { return FService.Metadata(); }
    double Volume() const { return FService.Volume(); }
    void SetVolume(double value) { FService.SetVolume(value); }
    qlonglong Position() const { return FService.Position(); }
    bool CanGoNext() const { return FService.CanGoNext(); }
    bool CanGoPrevious() const { return FService.CanGoPrevious(); }
    bool CanPlay() const { return FService.CanPlay(); }
    bool CanSeek() const { return FService.CanSeek(); }
    bool CanControl() const { return true; }
public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong Offset) { FService.Seek(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) { FService.SetPosition(TrackId, Position); }
    void OpenUri(const QString& Uri);
signals:
    void Seeked(qlonglong Position);

private:
    TMprisService& FService;
};

// What the program remembers from one run to the next: audio devices, filters,
// view, meter, analyser, generator, repeat, volume, ReplayGain, window place, the play list
// and the place in it, the format of recordings. Kept as an INI file in the user's
// configuration folder, replaced whole and atomically on every save. The settings
// are a plain value: the window takes it from its state and applies it back.
#pragma once

#include "display/AnalyserSettings.h"
#include "threads/WaveRecorder.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct TWavorySettings {
    // Names as PortAudio gives them, or "PipeWire" / "JACK" with their node or client
    // names; empty: the default.
    QString HostAPI, InputDevice, OutputDevice;
    // JACK: the connections of our ports ("<our port>\t<other port>" lines).
    QString JackConnections;
    bool EQ = false, LowCut = false, LowShelf = false;
    // The sliders' positions (tenths of a dB) and the gains the equaliser uses (dB).
    int EQHighPosition = 0, EQMidPosition = 0, EQLowPosition = 0;
    double EQHighGain = 3.0, EQMidGain = -3.0, EQLowGain = 3.0;
    int View = 0;
    int MeterMode = 0;
    int GeneratorPosition = 4431;
    std::uint32_t GeneratorFrequency = 997;
    int GeneratorLevel = 0;
    bool GeneratorMuted = true;
    bool Repeat = false;
    double VolumeDB = 0.0;  // -infinity: silence
    bool HasWindowPlace = false;
    int WindowX = 0, WindowY = 0;
    QStringList PlayList;
    int PlayListEntry = -1;
    bool FolderPlayList = false;
    double PlaceSeconds = 0.0;  // in the chosen entry
    // ReplayGain when playing: 0 off, 1 track, 2 album; the preamp and the gain of files
    // without tags (dB); clipping prevention from the stored peak.
    int ReplayGainMode = 0;
    double ReplayGainPreampDB = 0.0, ReplayGainUntaggedDB = 0.0;
    bool ReplayGainPreventClipping = true;
    // Recording.
    TTakeFormat TakeFormat = TTakeFormat::Int16;
    // The analyser's mode, source and each picture's choices.
    TAnalyserSettings Analyser;

    bool operator==(const TWavorySettings&) const = default;
};

// The settings file in the user's configuration folder ($XDG_CONFIG_HOME/wavory).
QString DefaultSettingsPath();

class TSettingsFile {
public:
    explicit TSettingsFile(QString path);

    // What the file holds; nothing for a missing file. Any file that parses as INI
    // is taken, whatever wrote it: each value that is there and usable, the
    // defaults for the rest (a value that is unusable says so in a log line).
    // A file that does not parse gives nothing, is told of and is kept beside
    // under a name of its own; one that cannot be read gives nothing, is told of
    // and stays where it is, and no save replaces it. `quiet`: no message and no
    // log line about values (a second look at a file already told of).
    std::optional<TWavorySettings> Load(bool quiet = false);
    // Replaces the file atomically: it holds either the old or the new settings,
    // never a part. False, with a log line, when it cannot be written.
    bool Save(const TWavorySettings& settings);

    const QString& Path() const { return FPath; }

private:
    // Moves a file that does not parse out of the way, so that saving keeps it.
    void SetAside(const QString& why, bool quiet);
    // A file that cannot be read stays, and no save goes over it.
    void LeaveAlone(const QString& why, bool quiet);

    QString FPath;
    bool FSaveAllowed = true;
};

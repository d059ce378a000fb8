// What the program remembers from one run to the next: audio devices, filters,
// view, meter, analyser, generator, repeat, volume, window place, the play list and the
// place in it. Kept as an INI file in the user's configuration folder, replaced
// whole and atomically on every save. The settings are a plain value: the window
// takes it from its state and applies it back.
#pragma once

#include "display/AnalyserSettings.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct TWavorySettings {
    // Names as PortAudio gives them; empty: the default.
    QString HostAPI, InputDevice, OutputDevice;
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
    // The analyser's mode, source and each picture's choices.
    TAnalyserSettings Analyser;

    bool operator==(const TWavorySettings&) const = default;
};

// The settings file in the user's configuration folder ($XDG_CONFIG_HOME/wavory).
QString DefaultSettingsPath();

class TSettingsFile {
public:
    explicit TSettingsFile(QString path);

    // What the file holds; nothing for a missing file. A damaged or unreadable one
    // gives nothing too, with a log line, and is kept beside under a name of its own.
    std::optional<TWavorySettings> Load();
    // Replaces the file atomically: it holds either the old or the new settings,
    // never a part. False, with a log line, when it cannot be written.
    bool Save(const TWavorySettings& settings);

    const QString& Path() const { return FPath; }

private:
    // Moves a file that could not be used out of the way, so that saving keeps it.
    void SetAside(const QString& why);

    QString FPath;
    bool FSaveAllowed = true;
};

#include "app/Settings.h"

#include "platform/Log.h"
#include "platform/SupportRoutines.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cmath>
#include <limits>

namespace {

constexpr const char* kVersion = "1";
constexpr qint64 kLargestFile = 1 << 20;
constexpr int kLargestPlayList = 100000;

// The check over every other key: a file cut short or damaged does not match it.
QString Checksum(const QSettings& ini) {
    QStringList keys = ini.allKeys();
    keys.removeAll("Checksum");
    keys.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& key : keys) {
        hash.addData(key.toUtf8());
        hash.addData(QByteArrayView("\n", 1));
        hash.addData(ini.value(key).toString().toUtf8());
        hash.addData(QByteArrayView("\n", 1));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString Number(double v) {
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return QString::number(v, 'g', 17);
}

QString Flag(bool v) { return v ? "true" : "false"; }

// Readers that keep the default for a missing or unusable value.
void Read(const QSettings& ini, const char* key, QString& value) {
    if (ini.contains(key)) value = ini.value(key).toString();
}

void Read(const QSettings& ini, const char* key, bool& value) {
    const QString text = ini.value(key).toString();
    if (text == "true" || text == "false") value = text == "true";
}

template <class T>
void Read(const QSettings& ini, const char* key, T& value, long long lo, long long hi) {
    bool ok = false;
    const long long v = ini.value(key).toString().toLongLong(&ok);
    if (ok && v >= lo && v <= hi) value = static_cast<T>(v);
}

void Read(const QSettings& ini, const char* key, double& value, double lo, double hi, bool silence = false) {
    const QString text = ini.value(key).toString();
    if (silence && text == "-inf") {
        value = -std::numeric_limits<double>::infinity();
        return;
    }
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok && std::isfinite(v) && v >= lo && v <= hi) value = v;
}

template <class E>
QString Choice(E value) {
    return QString::number(static_cast<int>(value));
}

// The analyser's choices under "Analyser/"; a value out of its range keeps the default.
void ReadAnalyser(const QSettings& ini, TAnalyserSettings& a) {
    Read(ini, "Analyser/Mode", a.Mode, 0, kAnalyserModes - 1);
    Read(ini, "Analyser/Source", a.Source, 0, kAnalysisSources - 1);
    const auto readSize = [&](const char* key, int& size) {
        int v = 0;
        Read(ini, key, v, kMinTransformSize, kMaxTransformSize);
        if (v > 0 && (v & (v - 1)) == 0) size = v;
    };
    readSize("Analyser/SpectrumSize", a.Spectrum.Size);
    Read(ini, "Analyser/SpectrumWindow", a.Spectrum.Window, 0, 2);
    Read(ini, "Analyser/SpectrumOverlap", a.Spectrum.Overlap, 0, 0.9375);
    Read(ini, "Analyser/SpectrumAveraging", a.Spectrum.Averaging, 0, 3);
    Read(ini, "Analyser/SpectrumTimeConstant", a.Spectrum.TimeConstant, 0.01, 60);
    Read(ini, "Analyser/SpectrumPeakDecay", a.Spectrum.PeakDecay, 0.1, 1000);
    Read(ini, "Analyser/SpectrumChannel", a.Spectrum.Channel, 0, 4);
    Read(ini, "Analyser/SpectrumLogarithmic", a.SpectrumLogarithmic);
    Read(ini, "Analyser/SpectrumRange", a.SpectrumRangeDb, 20, 200);
    readSize("Analyser/SpectrogramSize", a.Spectrogram.Size);
    Read(ini, "Analyser/SpectrogramWindow", a.Spectrogram.Window, 0, 2);
    Read(ini, "Analyser/SpectrogramChannel", a.Spectrogram.Channel, 0, 4);
    Read(ini, "Analyser/SpectrogramLogarithmic", a.SpectrogramScale.Frequency.Logarithmic);
    a.SpectrogramScale.Frequency.Low = a.SpectrogramScale.Frequency.Logarithmic ? 20.0 : 0.0;
    Read(ini, "Analyser/SpectrogramFloor", a.SpectrogramScale.FloorDb, -200, -20);
    Read(ini, "Analyser/SpectrogramColours", a.SpectrogramScale.Colours, 0, 3);
    Read(ini, "Analyser/SpectrogramSeconds", a.SpectrogramSeconds, 1, 600);
    Read(ini, "Analyser/OctaveChannel", a.Octave.Channel, 0, 4);
    Read(ini, "Analyser/OctaveTimeConstant", a.Octave.TimeConstant, 0, 60);
    Read(ini, "Analyser/GonioPersistence", a.Gonio.Persistence, 0.01, TGoniometer::kMaxPersistence);
    Read(ini, "Analyser/GonioAutoGain", a.Gonio.AutoGain);
    Read(ini, "Analyser/GonioFixedGain", a.Gonio.FixedGainDb, 0, 60);
    Read(ini, "Analyser/LoudnessTarget", a.Target, 0, 2);
    Read(ini, "Analyser/LoudnessMinutes", a.LoudnessMinutes, 0.5, 10);
}

void WriteAnalyser(QSettings& ini, const TAnalyserSettings& a) {
    ini.setValue("Analyser/Mode", Choice(a.Mode));
    ini.setValue("Analyser/Source", Choice(a.Source));
    ini.setValue("Analyser/SpectrumSize", QString::number(a.Spectrum.Size));
    ini.setValue("Analyser/SpectrumWindow", Choice(a.Spectrum.Window));
    ini.setValue("Analyser/SpectrumOverlap", Number(a.Spectrum.Overlap));
    ini.setValue("Analyser/SpectrumAveraging", Choice(a.Spectrum.Averaging));
    ini.setValue("Analyser/SpectrumTimeConstant", Number(a.Spectrum.TimeConstant));
    ini.setValue("Analyser/SpectrumPeakDecay", Number(a.Spectrum.PeakDecay));
    ini.setValue("Analyser/SpectrumChannel", Choice(a.Spectrum.Channel));
    ini.setValue("Analyser/SpectrumLogarithmic", Flag(a.SpectrumLogarithmic));
    ini.setValue("Analyser/SpectrumRange", Number(a.SpectrumRangeDb));
    ini.setValue("Analyser/SpectrogramSize", QString::number(a.Spectrogram.Size));
    ini.setValue("Analyser/SpectrogramWindow", Choice(a.Spectrogram.Window));
    ini.setValue("Analyser/SpectrogramChannel", Choice(a.Spectrogram.Channel));
    ini.setValue("Analyser/SpectrogramLogarithmic", Flag(a.SpectrogramScale.Frequency.Logarithmic));
    ini.setValue("Analyser/SpectrogramFloor", Number(a.SpectrogramScale.FloorDb));
    ini.setValue("Analyser/SpectrogramColours", Choice(a.SpectrogramScale.Colours));
    ini.setValue("Analyser/SpectrogramSeconds", Number(a.SpectrogramSeconds));
    ini.setValue("Analyser/OctaveChannel", Choice(a.Octave.Channel));
    ini.setValue("Analyser/OctaveTimeConstant", Number(a.Octave.TimeConstant));
    ini.setValue("Analyser/GonioPersistence", Number(a.Gonio.Persistence));
    ini.setValue("Analyser/GonioAutoGain", Flag(a.Gonio.AutoGain));
    ini.setValue("Analyser/GonioFixedGain", Number(a.Gonio.FixedGainDb));
    ini.setValue("Analyser/LoudnessTarget", Choice(a.Target));
    ini.setValue("Analyser/LoudnessMinutes", Number(a.LoudnessMinutes));
}

}  // namespace

QString DefaultSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/wavory/wavory.conf";
}

TSettingsFile::TSettingsFile(QString path) : FPath(std::move(path)) {}

void TSettingsFile::SetAside(const QString& why) {
    QString aside = FPath + ".damaged";
    for (int n = 2; QFileInfo::exists(aside) && n < 1000; ++n) aside = FPath + ".damaged (" + QString::number(n) + ")";
    // Renaming never replaces: an earlier damaged file stays too.
    if (QFile::rename(FPath, aside)) {
        LogLine(("The settings in \"" + FPath + "\" " + why + ": Wavory starts with its defaults and keeps the file as \"" +
                 aside + "\".")
                    .toStdString());
        return;
    }
    FSaveAllowed = false;
    LogLine(("The settings in \"" + FPath + "\" " + why +
             ": Wavory starts with its defaults and will not save its settings over that file.")
                .toStdString());
}

std::optional<TWavorySettings> TSettingsFile::Load() {
    const QFileInfo info(FPath);
    if (!info.exists() && !info.isSymLink()) return std::nullopt;  // the first start
    if (!info.isFile()) {
        SetAside("are not in a file");
        return std::nullopt;
    }
    {
        QFile file(FPath);
        if (!file.open(QIODevice::ReadOnly)) {
            SetAside("cannot be read (" + file.errorString() + ")");
            return std::nullopt;
        }
        if (file.size() > kLargestFile) {
            SetAside("are damaged (the file is far too large)");
            return std::nullopt;
        }
    }
    QSettings ini(FPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        SetAside(ini.status() == QSettings::AccessError ? "cannot be read" : "are damaged");
        return std::nullopt;
    }
    if (ini.value("Version").toString() != kVersion || ini.value("Checksum").toString() != Checksum(ini)) {
        SetAside("are damaged (incomplete, or changed outside Wavory)");
        return std::nullopt;
    }

    TWavorySettings s;
    Read(ini, "Audio/HostAPI", s.HostAPI);
    Read(ini, "Audio/InputDevice", s.InputDevice);
    Read(ini, "Audio/OutputDevice", s.OutputDevice);
    Read(ini, "Filters/EQ", s.EQ);
    Read(ini, "Filters/LowCut", s.LowCut);
    Read(ini, "Filters/LowShelf", s.LowShelf);
    Read(ini, "Filters/HighPosition", s.EQHighPosition, -150, 150);
    Read(ini, "Filters/MidPosition", s.EQMidPosition, -150, 150);
    Read(ini, "Filters/LowPosition", s.EQLowPosition, -150, 150);
    Read(ini, "Filters/HighGain", s.EQHighGain, -15, 15);
    Read(ini, "Filters/MidGain", s.EQMidGain, -15, 15);
    Read(ini, "Filters/LowGain", s.EQLowGain, -15, 15);
    Read(ini, "View/View", s.View, 0, 5);
    Read(ini, "View/MeterMode", s.MeterMode, 0, 7);
    Read(ini, "Generator/Position", s.GeneratorPosition, 20, 20000);
    Read(ini, "Generator/Frequency", s.GeneratorFrequency, 1, 100000);
    Read(ini, "Generator/Level", s.GeneratorLevel, 0, 2);
    Read(ini, "Generator/Muted", s.GeneratorMuted);
    Read(ini, "Player/Repeat", s.Repeat);
    Read(ini, "Player/Volume", s.VolumeDB, -1000, 0, true);
    if (ini.contains("Window/X") && ini.contains("Window/Y")) {
        s.HasWindowPlace = true;
        Read(ini, "Window/X", s.WindowX, -100000, 100000);
        Read(ini, "Window/Y", s.WindowY, -100000, 100000);
    }
    const int count = std::min(ini.beginReadArray("PlayList"), kLargestPlayList);
    for (int i = 0; i < count; ++i) {
        ini.setArrayIndex(i);
        const QString path = ini.value("Path").toString();
        if (!path.isEmpty()) s.PlayList << path;
    }
    ini.endArray();
    Read(ini, "Player/Folder", s.FolderPlayList);
    Read(ini, "Player/Entry", s.PlayListEntry, -1, s.PlayList.size() - 1);
    Read(ini, "Player/Place", s.PlaceSeconds, 0, 1e9);
    ReadAnalyser(ini, s.Analyser);
    return s;
}

bool TSettingsFile::Save(const TWavorySettings& s) {
    const auto failed = [this](const QString& why) {
        LogLine(("The settings cannot be saved to \"" + FPath + "\": " + why + ".").toStdString());
        return false;
    };
    if (!FSaveAllowed) return failed("the file there could not be read and is kept as it is");
    // The text is made in a scratch file, then replaces the settings file in one step.
    QTemporaryFile scratch;
    if (!scratch.open()) return failed("no scratch file (" + scratch.errorString() + ")");
    scratch.close();
    QByteArray text;
    {
        QSettings ini(scratch.fileName(), QSettings::IniFormat);
        ini.clear();
        ini.setValue("Audio/HostAPI", s.HostAPI);
        ini.setValue("Audio/InputDevice", s.InputDevice);
        ini.setValue("Audio/OutputDevice", s.OutputDevice);
        ini.setValue("Filters/EQ", Flag(s.EQ));
        ini.setValue("Filters/LowCut", Flag(s.LowCut));
        ini.setValue("Filters/LowShelf", Flag(s.LowShelf));
        ini.setValue("Filters/HighPosition", QString::number(s.EQHighPosition));
        ini.setValue("Filters/MidPosition", QString::number(s.EQMidPosition));
        ini.setValue("Filters/LowPosition", QString::number(s.EQLowPosition));
        ini.setValue("Filters/HighGain", Number(s.EQHighGain));
        ini.setValue("Filters/MidGain", Number(s.EQMidGain));
        ini.setValue("Filters/LowGain", Number(s.EQLowGain));
        ini.setValue("View/View", QString::number(s.View));
        ini.setValue("View/MeterMode", QString::number(s.MeterMode));
        ini.setValue("Generator/Position", QString::number(s.GeneratorPosition));
        ini.setValue("Generator/Frequency", QString::number(s.GeneratorFrequency));
        ini.setValue("Generator/Level", QString::number(s.GeneratorLevel));
        ini.setValue("Generator/Muted", Flag(s.GeneratorMuted));
        ini.setValue("Player/Repeat", Flag(s.Repeat));
        ini.setValue("Player/Volume", Number(s.VolumeDB));
        if (s.HasWindowPlace) {
            ini.setValue("Window/X", QString::number(s.WindowX));
            ini.setValue("Window/Y", QString::number(s.WindowY));
        }
        ini.beginWriteArray("PlayList", static_cast<int>(s.PlayList.size()));
        for (int i = 0; i < s.PlayList.size(); ++i) {
            ini.setArrayIndex(i);
            ini.setValue("Path", s.PlayList[i]);
        }
        ini.endArray();
        ini.setValue("Player/Folder", Flag(s.FolderPlayList));
        ini.setValue("Player/Entry", QString::number(s.PlayListEntry));
        ini.setValue("Player/Place", Number(s.PlaceSeconds));
        WriteAnalyser(ini, s.Analyser);
        ini.setValue("Version", kVersion);
        ini.setValue("Checksum", Checksum(ini));
        ini.sync();
        if (ini.status() != QSettings::NoError) return failed("the settings text cannot be made");
    }
    {
        QFile made(scratch.fileName());
        if (!made.open(QIODevice::ReadOnly)) return failed(made.errorString());
        text = made.readAll();
    }
    // A scratch file cut short by a full disk is not always reported, and the settings
    // object remembers what it meant to write: check a copy under a name of its own.
    QTemporaryFile copy;
    if (!copy.open() || copy.write(text) != text.size() || !copy.flush())
        return failed("no scratch file (" + copy.errorString() + ")");
    copy.close();
    {
        const QSettings made(copy.fileName(), QSettings::IniFormat);
        if (made.status() != QSettings::NoError || made.value("Checksum").toString() != Checksum(made))
            return failed("the settings text cannot be made (is the disk full?)");
    }
    if (!QDir().mkpath(QFileInfo(FPath).absolutePath())) return failed("its folder cannot be made");
    QSaveFile file(FPath);
    // Unbuffered: a short write shows at once, not hidden in a flush at the commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return failed(file.errorString());
    if (file.write(text) != text.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return failed(why);
    }
    if (!file.commit()) return failed(file.errorString());
    return true;
}

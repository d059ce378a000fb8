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
    Read(ini, "Audio/JackConnections", s.JackConnections);
    Read(ini, "Filters/EQ", s.EQ);
    Read(ini, "Filters/LowCut", s.LowCut);
    Read(ini, "Filters/LowShelf", s.LowShelf);
    Read(ini, "Filters/HighPosition", s.EQHighPosition, -150, 150);
    Read(ini, "Filters/MidPosition", s.EQMidPosition, -150, 150);
    Read(ini, "Filters/LowPosition", s.EQLowPosition, -150, 150);
    Read(ini, "Filters/HighGain", s.EQHighGain, -15, 15);
    Read(ini, "Filters/MidGain", s.EQMidGain, -15, 15);
    Read(ini, "Filters/LowGain", s.EQLowGain, -15, 15);
    Read(ini, "View/View", s.View, 0, 3);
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
    Read(ini, "ReplayGain/Mode", s.ReplayGainMode, 0, 2);
    Read(ini, "ReplayGain/Preamp", s.ReplayGainPreampDB, -15, 15);
    Read(ini, "ReplayGain/Untagged", s.ReplayGainUntaggedDB, -15, 15);
    Read(ini, "ReplayGain/PreventClipping", s.ReplayGainPreventClipping);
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
        if (!s.JackConnections.isEmpty()) ini.setValue("Audio/JackConnections", s.JackConnections);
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
        ini.setValue("ReplayGain/Mode", QString::number(s.ReplayGainMode));
        ini.setValue("ReplayGain/Preamp", Number(s.ReplayGainPreampDB));
        ini.setValue("ReplayGain/Untagged", Number(s.ReplayGainUntaggedDB));
        ini.setValue("ReplayGain/PreventClipping", Flag(s.ReplayGainPreventClipping));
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

/*
 * Reads and writes the program's settings as an INI file through QSettings, judging the bytes on
 * disk before any value is taken. Load stats and reads the file, parses a scratch copy, tries
 * again without a cut-off last line, and sets aside files that are not Wavory's. It then fills a
 * TWavorySettings through TReader, which keeps the defaults for missing or unusable values. Save
 * builds the text in a scratch QSettings, rereads a separate copy to confirm its checksum, and
 * only then replaces the file through QSaveFile. LeaveAlone, or SetAside when its rename fails,
 * clears FSaveAllowed, and Save checks that flag before anything else.
 */
#include "app/Settings.h"

#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/SupportRoutines.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <limits>

namespace {

// Written as the Version key; Load only looks for its presence, through kAlwaysWritten, and never
// at its value.
constexpr const char* kVersion = "1";
// 1 << 20 bytes is 1 MiB; a larger file is set aside before it is read.
constexpr qint64 kLargestFile = 1 << 20;
// Bounds the play list entries Load reads, whatever size the file claims.
constexpr int kLargestPlayList = 100000;

// The check over every other key: a file cut short or damaged does not match it.
QString Checksum(const QSettings& ini) {
    // Checksum itself is left out so the check does not cover its own value, and the keys are
    // sorted so their order in the file plays no part.
    QStringList keys = ini.allKeys();
    keys.removeAll("Checksum");
    keys.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& key : keys) {
        // The newline after each key and each value keeps neighbours apart: key "a" with value
        // "bc" hashes differently from key "ab" with value "c".
        hash.addData(key.toUtf8());
        hash.addData(QByteArrayView("\n", 1));
        // Values are hashed as the text QSettings gives back, so a number counts as the string
        // Number or QString::number wrote.
        hash.addData(ini.value(key).toString().toUtf8());
        hash.addData(QByteArrayView("\n", 1));
    }
    // The SHA-256 result as 64 hex characters.
    return QString::fromLatin1(hash.result().toHex());
}

QString Number(double v) {
    // Infinity is spelled "-inf" or "inf" so that the volume reader's silence test can match
    // "-inf"; 17 significant digits let a finite double read back as the same value.
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return QString::number(v, 'g', 17);
}

QString Flag(bool v) { return v ? "true" : "false"; }

// The formats the take-format reader accepts, matched in this order.
constexpr TTakeFormat kTakeFormats[] = {TTakeFormat::Int16, TTakeFormat::Int24, TTakeFormat::Float32};

// Reads the values of a file that parses, whatever wrote it: a value that is missing
// keeps its default; one that is there but unusable keeps it too, with a log line.
class TReader {
public:
    // Keeps references to the settings and the path, so the reader must not outlive either; Load
    // makes it on the stack while both live.
    TReader(const QSettings& ini, const QString& path, bool quiet) : FIni(ini), FPath(path), FQuiet(quiet) {}

    void Read(const char* key, QString& value) {
        // A string is taken as it stands, with no test, so it is never reported as unusable.
        if (FIni.contains(key)) value = FIni.value(key).toString();
    }

    void Read(const char* key, bool& value) {
        if (!FIni.contains(key)) return;
        // Trimmed and lowercased: " TRUE " reads as true, while "yes" or "1" is unusable and the
        // default stays.
        const QString text = FIni.value(key).toString().trimmed().toLower();
        if (text == "true" || text == "false")
            value = text == "true";
        else
            Unusable(key, "is neither true nor false", Flag(value));
    }

    template <class T>
    void Read(const char* key, T& value, long long lo, long long hi) {
        if (!FIni.contains(key)) return;
        bool ok = false;
        // "3.5" or an empty value fails toLongLong and is "not a whole number"; "200" against -150
        // to 150 "lies outside" the range.
        const long long v = FIni.value(key).toString().trimmed().toLongLong(&ok);
        // The range is tested on the long long before the cast, so the cast to T only sees values
        // from lo to hi.
        if (ok && v >= lo && v <= hi)
            value = static_cast<T>(v);
        else
            Unusable(key, ok ? "lies outside " + QString::number(lo) + " to " + QString::number(hi) : "is not a whole number",
                     QString::number(static_cast<long long>(value)));
    }

    void Read(const char* key, double& value, double lo, double hi, bool silence = false) {
        if (!FIni.contains(key)) return;
        const QString text = FIni.value(key).toString().trimmed();
        if (silence && text == "-inf") {
            value = -std::numeric_limits<double>::infinity();
            return;
        }
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (ok && std::isfinite(v) && v >= lo && v <= hi)
            value = v;
        else
            Unusable(key, ok ? "lies outside " + QString::number(lo) + " to " + QString::number(hi) : "is not a number",
                     Number(value));
    }

    void Read(const char* key, TTakeFormat& value) {
        if (!FIni.contains(key)) return;
        const QString text = FIni.value(key).toString().trimmed();
        for (const TTakeFormat format : kTakeFormats)
            if (text.compare(TakeFormatName(format), Qt::CaseInsensitive) == 0) {
                value = format;
                return;
            }
        Unusable(key, QString("is none of ") + TakeFormatName(TTakeFormat::Int16) + ", " +
                          TakeFormatName(TTakeFormat::Int24) + " or " + TakeFormatName(TTakeFormat::Float32),
                 TakeFormatName(value));
    }

private:
    void Unusable(const char* key, const QString& why, const QString& kept) {
        // `quiet` drops only the log line; the default is kept either way.
        if (FQuiet) return;
        // The line quotes the raw text from the file, the reason it is refused and the value used
        // in its place.
        LogLine(("The setting " + QString(key) + " = \"" + FIni.value(key).toString() + "\" in \"" + FPath + "\" " +
                 why + ": Wavory uses " + kept + " instead.")
                    .toStdString());
    }

    const QSettings& FIni;
    const QString& FPath;
    const bool FQuiet;
};

// The keys every save writes (the window's place and the play list's entries apart).
const char* const kAlwaysWritten[] = {
    "Audio/HostAPI", "Audio/InputDevice", "Audio/OutputDevice", "Filters/EQ", "Filters/LowCut",
    "Filters/LowShelf", "Filters/HighPosition", "Filters/MidPosition", "Filters/LowPosition", "Filters/HighGain",
    "Filters/MidGain", "Filters/LowGain", "View/View", "View/MeterMode", "Generator/Position",
    "Generator/Frequency", "Generator/Level", "Generator/Muted", "Player/Repeat", "Player/Volume",
    "PlayList/size", "Player/Folder", "Player/Entry", "Player/Place", "Version", "Checksum"};

// An enumeration is stored as its integer; ReadAnalyser reads it back with a range of 0 to the
// count minus one.
template <class E>
QString Choice(E value) {
    return QString::number(static_cast<int>(value));
}

// The analyser's choices under "Analyser/"; a value out of its range keeps the default.
void ReadAnalyser(TReader& r, TAnalyserSettings& a) {
    r.Read("Analyser/Mode", a.Mode, 0, kAnalyserModes - 1);
    r.Read("Analyser/Source", a.Source, 0, kAnalysisSources - 1);
    // `v` starts at 0, so a missing or refused key leaves `size` as it was. A value inside the
    // range but not a power of two is dropped without a log line: 4096 is taken, while 3000 is
    // not, since 3000 & 2999 is not zero.
    const auto readSize = [&](const char* key, int& size) {
        int v = 0;
        r.Read(key, v, kMinTransformSize, kMaxTransformSize);
        if (v > 0 && (v & (v - 1)) == 0) size = v;
    };
    readSize("Analyser/SpectrumSize", a.Spectrum.Size);
    r.Read("Analyser/SpectrumWindow", a.Spectrum.Window, 0, 2);
    r.Read("Analyser/SpectrumOverlap", a.Spectrum.Overlap, 0, 0.9375);
    r.Read("Analyser/SpectrumAveraging", a.Spectrum.Averaging, 0, 3);
    r.Read("Analyser/SpectrumTimeConstant", a.Spectrum.TimeConstant, 0.01, 60);
    r.Read("Analyser/SpectrumPeakDecay", a.Spectrum.PeakDecay, 0.1, 1000);
    r.Read("Analyser/SpectrumChannel", a.Spectrum.Channel, 0, 4);
    r.Read("Analyser/SpectrumLogarithmic", a.SpectrumLogarithmic);
    r.Read("Analyser/SpectrumRange", a.SpectrumRangeDb, 20, 200);
    readSize("Analyser/SpectrogramSize", a.Spectrogram.Size);
    r.Read("Analyser/SpectrogramWindow", a.Spectrogram.Window, 0, 2);
    r.Read("Analyser/SpectrogramChannel", a.Spectrogram.Channel, 0, 4);
    r.Read("Analyser/SpectrogramLogarithmic", a.SpectrogramScale.Frequency.Logarithmic);
    // The low end of the frequency axis is derived rather than stored: 20 on a logarithmic axis,
    // where 0 cannot be shown, and 0 on a linear one.
    a.SpectrogramScale.Frequency.Low = a.SpectrogramScale.Frequency.Logarithmic ? 20.0 : 0.0;
    r.Read("Analyser/SpectrogramFloor", a.SpectrogramScale.FloorDb, -200, -20);
    r.Read("Analyser/SpectrogramColours", a.SpectrogramScale.Colours, 0, 3);
    r.Read("Analyser/SpectrogramSeconds", a.SpectrogramSeconds, 1, 600);
    r.Read("Analyser/OctaveChannel", a.Octave.Channel, 0, 4);
    r.Read("Analyser/OctaveTimeConstant", a.Octave.TimeConstant, 0, 60);
    r.Read("Analyser/GonioPersistence", a.Gonio.Persistence, 0.01, TGoniometer::kMaxPersistence);
    r.Read("Analyser/GonioAutoGain", a.Gonio.AutoGain);
    r.Read("Analyser/GonioFixedGain", a.Gonio.FixedGainDb, 0, 60);
    r.Read("Analyser/LoudnessTarget", a.Target, 0, 2);
    r.Read("Analyser/LoudnessMinutes", a.LoudnessMinutes, 0.5, 10);
}

void WriteAnalyser(QSettings& ini, const TAnalyserSettings& a) {
    // Each value is written in the form ReadAnalyser expects: Choice for enumerations, Number for
    // doubles, Flag for booleans and plain numbers for the transform sizes.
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
    // On a usual Linux setup this is ~/.config/wavory/wavory.conf.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/wavory/wavory.conf";
}

TSettingsFile::TSettingsFile(QString path) : FPath(std::move(path)) {}

void TSettingsFile::SetAside(const QString& why, bool quiet) {
    QString aside = FPath + ".damaged";
    // Tries "<path>.damaged", then "<path>.damaged (2)" up to "(999)". If all of them exist, the
    // last one is still tried, and the rename below fails.
    for (int n = 2; QFileInfo::exists(aside) && n < 1000; ++n) aside = FPath + ".damaged (" + QString::number(n) + ")";
    // Renaming never replaces: an earlier damaged file stays too.
    QString text;
    if (QFile::rename(FPath, aside)) {
        text = "The settings file \"" + FPath + "\" " + why + ". Wavory starts with its defaults and keeps the file as \"" +
               aside + "\".";
    } else {
        // A file that could not be moved still sits where Save would write, so saving is turned
        // off just as in LeaveAlone.
        FSaveAllowed = false;
        text = "The settings file \"" + FPath + "\" " + why +
               ". Wavory starts with its defaults and leaves the file as it is; the settings of this run are not saved.";
    }
    LogLine(text.toStdString());
    // The text always goes to the log; the message box appears only when not quiet.
    if (!quiet) ShowMessage(text.toStdString(), TMessageKind::Warning);
}

void TSettingsFile::LeaveAlone(const QString& why, bool quiet) {
    // What cannot be read may still be the user's: it stays, and nothing is saved over it.
    FSaveAllowed = false;
    const QString text = "The settings file \"" + FPath + "\" " + why +
                         ". Wavory starts with its defaults and leaves the file as it is; the settings of this run "
                         "are not saved.";
    LogLine(text.toStdString());
    if (!quiet) ShowMessage(text.toStdString(), TMessageKind::Warning);
}

std::optional<TWavorySettings> TSettingsFile::Load(bool quiet) {
    // stat follows a link to its target; the lstat below tells a path with nothing at all apart
    // from a link whose target is missing.
    struct stat st {};
    const QByteArray name = QFile::encodeName(FPath);
    if (stat(name.constData(), &st) != 0) {
        // Only when stat fails with ENOENT and lstat finds nothing either is this a first start,
        // with no message. A dangling link instead reaches LeaveAlone, and no save is made over
        // it.
        if (errno == ENOENT && lstat(name.constData(), &st) != 0) return std::nullopt;  // the first start
        LeaveAlone(QString("cannot be read (") + std::strerror(errno) + ")", quiet);
        return std::nullopt;
    }
    // A folder, pipe, device or socket is refused before any open is tried on it.
    if (!S_ISREG(st.st_mode)) {
        LeaveAlone(S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a file", quiet);
        return std::nullopt;
    }
    QByteArray text;
    {
        QFile file(FPath);
        if (!file.open(QIODevice::ReadOnly)) {
            LeaveAlone("cannot be read (" + file.errorString() + ")", quiet);
            return std::nullopt;
        }
        // Size is judged before readAll, so a huge file is never loaded into memory.
        if (file.size() > kLargestFile) {
            SetAside("cannot be understood: it is far too large for a settings file", quiet);
            return std::nullopt;
        }
        text = file.readAll();
        // An error during reading leaves the file in place rather than setting it aside, since its
        // content was never seen whole.
        if (file.error() != QFileDevice::NoError) {
            LeaveAlone("cannot be read (" + file.errorString() + ")", quiet);
            return std::nullopt;
        }
    }
    // Parsed from a copy of what was read: what is judged is what was read, and
    // QSettings' cache of files it has seen before plays no part.
    QTemporaryFile copy, shorter;
    std::optional<QSettings> parsed;
    const auto parse = [&parsed](QTemporaryFile& file, const QByteArray& bytes) {
        if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) return false;
        file.close();
        // On a second call the object is replaced, so `parsed` then reflects the shorter text.
        parsed.emplace(file.fileName(), QSettings::IniFormat);
        // The file is read, and its status known, once something asks for a value.
        parsed->allKeys();
        return true;
    };
    if (!parse(copy, text)) {
        LeaveAlone("cannot be read (no scratch file to read it through: " + copy.errorString() + ")", quiet);
        return std::nullopt;
    }
    // A file cut short in its last line parses without that line.
    bool cut = false;
    // Retried only on a format error in non-empty text that lacks a final newline and has a
    // newline after its first byte. "a=1\nb=\"x" is retried as "a=1\n". If the scratch file for
    // the retry cannot be made, `parsed` keeps the first result and its error.
    if (parsed->status() == QSettings::FormatError && !text.isEmpty() && !text.endsWith('\n') &&
        text.lastIndexOf('\n') > 0 && parse(shorter, text.left(text.lastIndexOf('\n') + 1)))
        cut = parsed->status() == QSettings::NoError;
    if (parsed->status() != QSettings::NoError) {
        // Set aside rather than left alone: the next save can write a fresh file while the old one
        // survives beside it.
        SetAside("cannot be understood: it is not a settings file (INI) that Wavory can read", quiet);
        return std::nullopt;
    }
    const QSettings& ini = *parsed;
    // Settings, but none of Wavory's: someone else's file, kept rather than saved over.
    bool ours = ini.allKeys().isEmpty() || ini.contains("Recording/TakeFormat");
    for (const char* key : kAlwaysWritten) ours = ours || ini.contains(key);
    if (!ours) {
        SetAside("holds none of Wavory's settings", quiet);
        return std::nullopt;
    }

    // Accepted whatever wrote it. The check tells only how it came to differ from what Wavory saved.
    if (!quiet && ini.value("Checksum").toString() != Checksum(ini)) {
        // Complete means not cut, ending in a newline, and holding every key of kAlwaysWritten; a
        // file that lacks Player/Volume is reported as incomplete.
        bool complete = !cut && text.endsWith('\n');
        for (const char* key : kAlwaysWritten) complete = complete && ini.contains(key);
        LogLine(("The settings file \"" + FPath + "\" " +
                 (complete ? "was changed outside Wavory: its values are used as they stand."
                           : "is incomplete (it may have been cut short): the values it holds are used, Wavory's "
                             "defaults for the rest."))
                    .toStdString());
    }

    // Starts from the defaults of TWavorySettings; each Read overwrites a field only with a usable
    // value.
    TWavorySettings s;
    TReader r(ini, FPath, quiet);
    r.Read("Audio/HostAPI", s.HostAPI);
    r.Read("Audio/InputDevice", s.InputDevice);
    r.Read("Audio/OutputDevice", s.OutputDevice);
    r.Read("Audio/JackConnections", s.JackConnections);
    r.Read("Filters/EQ", s.EQ);
    r.Read("Filters/LowCut", s.LowCut);
    r.Read("Filters/LowShelf", s.LowShelf);
    r.Read("Filters/HighPosition", s.EQHighPosition, -150, 150);
    r.Read("Filters/MidPosition", s.EQMidPosition, -150, 150);
    r.Read("Filters/LowPosition", s.EQLowPosition, -150, 150);
    r.Read("Filters/HighGain", s.EQHighGain, -15, 15);
    r.Read("Filters/MidGain", s.EQMidGain, -15, 15);
    r.Read("Filters/LowGain", s.EQLowGain, -15, 15);
    r.Read("View/View", s.View, 0, 5);
    r.Read("View/MeterMode", s.MeterMode, 0, 7);
    r.Read("Generator/Position", s.GeneratorPosition, 20, 20000);
    r.Read("Generator/Frequency", s.GeneratorFrequency, 1, 100000);
    r.Read("Generator/Level", s.GeneratorLevel, 0, 2);
    r.Read("Generator/Muted", s.GeneratorMuted);
    r.Read("Player/Repeat", s.Repeat);
    // `true` admits "-inf" for silence; any other value must lie from -1000 to 0.
    r.Read("Player/Volume", s.VolumeDB, -1000, 0, true);
    // The place counts only when both keys exist. HasWindowPlace is set before the values are
    // read, so an unusable X or Y leaves that coordinate at 0.
    if (ini.contains("Window/X") && ini.contains("Window/Y")) {
        s.HasWindowPlace = true;
        r.Read("Window/X", s.WindowX, -100000, 100000);
        r.Read("Window/Y", s.WindowY, -100000, 100000);
    }
    // beginReadArray changes the current group, so it needs the object that is not const.
    QSettings& list = *parsed;
    // The array's size key decides the count, bounded by kLargestPlayList. Entries with an empty
    // path are skipped, so the list can end up shorter than the count and later indices shift
    // down.
    const int count = std::min(list.beginReadArray("PlayList"), kLargestPlayList);
    for (int i = 0; i < count; ++i) {
        list.setArrayIndex(i);
        const QString path = list.value("Path").toString();
        if (!path.isEmpty()) s.PlayList << path;
    }
    list.endArray();
    r.Read("Player/Folder", s.FolderPlayList);
    // Read after the list, so its range is -1 to the list's last index; with an empty list only -1
    // is accepted.
    r.Read("Player/Entry", s.PlayListEntry, -1, s.PlayList.size() - 1);
    r.Read("Player/Place", s.PlaceSeconds, 0, 1e9);
    r.Read("ReplayGain/Mode", s.ReplayGainMode, 0, 2);
    r.Read("ReplayGain/Preamp", s.ReplayGainPreampDB, -15, 15);
    r.Read("ReplayGain/Untagged", s.ReplayGainUntaggedDB, -15, 15);
    r.Read("ReplayGain/PreventClipping", s.ReplayGainPreventClipping);
    // Recording.
    r.Read("Recording/TakeFormat", s.TakeFormat);
    ReadAnalyser(r, s.Analyser);
    return s;
}

bool TSettingsFile::Save(const TWavorySettings& s) {
    // Logs the reason and yields false, so each step below can end with a single return.
    const auto failed = [this](const QString& why) {
        LogLine(("The settings cannot be saved to \"" + FPath + "\": " + why + ".").toStdString());
        return false;
    };
    // Cleared by LeaveAlone, or by SetAside when its rename failed, so that the file kept there is
    // not replaced.
    if (!FSaveAllowed) return failed("the file there could not be read and is kept as it is");
    // The text is made in a scratch file, then replaces the settings file in one step.
    QTemporaryFile scratch;
    // Opened only to create a unique name, then closed so QSettings can write to that name; the
    // file lasts as long as `scratch`.
    if (!scratch.open()) return failed("no scratch file (" + scratch.errorString() + ")");
    scratch.close();
    QByteArray text;
    {
        QSettings ini(scratch.fileName(), QSettings::IniFormat);
        // Empties anything QSettings may already hold for that name before the values are set.
        ini.clear();
        ini.setValue("Audio/HostAPI", s.HostAPI);
        ini.setValue("Audio/InputDevice", s.InputDevice);
        ini.setValue("Audio/OutputDevice", s.OutputDevice);
        // Written only when not empty; Load then leaves the field at its default.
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
        // Written only when known, which matches Load's test for both keys.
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
        // Recording.
        ini.setValue("Recording/TakeFormat", QString(TakeFormatName(s.TakeFormat)));
        WriteAnalyser(ini, s.Analyser);
        ini.setValue("Version", kVersion);
        // Set last, over every key written before it; Checksum leaves itself out, so a reread file
        // can check itself.
        ini.setValue("Checksum", Checksum(ini));
        // Writes the text to the scratch file, whose status then shows whether writing failed.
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
    // Both the byte count and the flush are checked, so a short write stops the save here.
    if (!copy.open() || copy.write(text) != text.size() || !copy.flush())
        return failed("no scratch file (" + copy.errorString() + ")");
    copy.close();
    {
        const QSettings made(copy.fileName(), QSettings::IniFormat);
        // A reread copy whose checksum does not match its own keys has lost part of its text, and
        // nothing replaces the settings file.
        if (made.status() != QSettings::NoError || made.value("Checksum").toString() != Checksum(made))
            return failed("the settings text cannot be made (is the disk full?)");
    }
    // Makes the configuration folder on a first save; an existing one is fine.
    if (!QDir().mkpath(QFileInfo(FPath).absolutePath())) return failed("its folder cannot be made");
    // QSaveFile writes beside the target and renames only on commit, so until then the old file
    // stays as it was.
    QSaveFile file(FPath);
    // Unbuffered: a short write shows at once, not hidden in a flush at the commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return failed(file.errorString());
    if (file.write(text) != text.size()) {
        const QString why = file.errorString();
        // Discards the partial text; the old settings file is left untouched.
        file.cancelWriting();
        return failed(why);
    }
    // A failed commit also leaves the old file in place.
    if (!file.commit()) return failed(file.errorString());
    return true;
}

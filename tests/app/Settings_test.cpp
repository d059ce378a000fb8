// What the program remembers: everything changed comes back after a restart; a
// file that parses is used value by value whatever wrote it; one that does not is
// set aside and told of; one that cannot be read is told of and left alone.
#include "support/TestWindows.h"
#include "support/TestMainWindow.h"
#include "app/CommandLine.h"
#include "app/MainUnit.h"
#include "app/Settings.h"
#include "display/AnalyserView.h"
#include "display/GUIaudioMultimodeDisplay.h"
#include "engine/DSPaudioFilter.h"
#include "engine/DSPaudioStereoOutput.h"
#include "gui/AudioLevelMeterWithDSP.h"
#include "gui/GUIPortAudioControlPanel.h"
#include "gui/GUIaudioOutputPanel.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "gui/GUIequalizerPanel.h"
#include "platform/Log.h"
#include "support/TestAudio.h"
#include "support/TestEngine.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {



// Flattens the settings into one line for failure messages. The analyser choices are not printed,
// so a mismatch there shows only as the failed equality.
std::string Describe(const TWavorySettings& s) {
    std::ostringstream o;
    o << "devices " << s.HostAPI.toStdString() << "|" << s.InputDevice.toStdString() << "|"
      << s.OutputDevice.toStdString() << " eq " << s.EQ << s.LowCut << s.LowShelf << " " << s.EQHighPosition << "/"
      << s.EQMidPosition << "/" << s.EQLowPosition << " " << s.EQHighGain << "/" << s.EQMidGain << "/" << s.EQLowGain
      << " view " << s.View << " meter " << s.MeterMode << " generator " << s.GeneratorPosition << "/"
      << s.GeneratorFrequency << "/" << s.GeneratorLevel << "/" << s.GeneratorMuted << " repeat " << s.Repeat
      << " volume " << s.VolumeDB << " window " << s.HasWindowPlace << " " << s.WindowX << "," << s.WindowY
      << " list " << s.PlayList.join("|").toStdString() << " entry " << s.PlayListEntry << " folder "
      << s.FolderPlayList << " place " << s.PlaceSeconds << " replaygain " << s.ReplayGainMode << " "
      << s.ReplayGainPreampDB << "/" << s.ReplayGainUntaggedDB << "/" << s.ReplayGainPreventClipping << " takes " << TakeFormatName(s.TakeFormat);
    return o.str();
}

// Returns the first mixer object with the given ObjectType, or nullptr if there is none. The
// static_cast is unchecked, so T must match that type.
template <class T>
T* ObjectOf(TBasicAudioEngine& engine, int type) {
    for (auto& o : engine.Mixer()->AudioObjects.Items)
        if (o->ObjectType == type) return static_cast<T*>(o.get());
    return nullptr;
}

// Events are pumped and the engine settled before the window is returned, so callers read a
// settled state.
std::unique_ptr<TfrmMain> StartWindow(const QString& settingsPath, bool reset = false) {
    auto window = std::make_unique<TTestMainWindow>();
    window->UseSettings(std::make_unique<TSettingsFile>(settingsPath), reset);
    window->show();
    PumpEvents(50);
    SettleEngine(*window->Engine());
    return window;
}

// Yields an empty array when the file cannot be opened, which looks the same as an empty file.
QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate makes shorter contents replace a longer file completely.
void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Every choice of the analyser that is remembered, none at its default.
TAnalyserSettings ChangedAnalyser() {
    TAnalyserSettings a;
    a.Mode = TAnalyserMode::Goniometer;
    a.Source = TAnalysisSource::Input;
    // The values follow the aggregate's field order; every one differs from the default.
    a.Spectrum = {32768, 0.75, TWindowKind::FlatTop, TAveraging::PeakHold, 3.0, 10.0, TChannelChoice::Side};
    a.SpectrumLogarithmic = false;
    a.SpectrumRangeDb = 90.0;
    a.Spectrogram.Size = 2048;
    a.Spectrogram.Window = TWindowKind::BlackmanHarris;
    a.Spectrogram.Channel = TChannelChoice::Left;
    a.SpectrogramScale.Frequency.Logarithmic = false;
    a.SpectrogramScale.Frequency.Low = 0.0;
    a.SpectrogramScale.FloorDb = -90.0;
    a.SpectrogramScale.Colours = TColourMap::Ice;
    a.SpectrogramSeconds = 30.0;
    a.Octave.Channel = TChannelChoice::Mid;
    a.Octave.TimeConstant = 0.125;
    a.Gonio.Persistence = 1.0;
    a.Gonio.AutoGain = false;
    a.Gonio.FixedGainDb = 12.0;
    a.Target = TLoudnessTarget::Streaming14;
    a.LoudnessMinutes = 10.0;
    return a;
}

TWavorySettings Changed() {
    TWavorySettings s;
    s.HostAPI = "ALSA";
    // Comma, quotes and non-ASCII text check that device names survive quoting in the file.
    s.OutputDevice = "default, \"quoted\" ünïcode";
    s.EQ = s.LowCut = true;
    s.EQHighPosition = 75;
    s.EQHighGain = 7.5;
    s.View = 3;
    s.GeneratorMuted = false;
    // -infinity dB must survive a save and a load.
    s.VolumeDB = -std::numeric_limits<double>::infinity();
    s.HasWindowPlace = true;
    s.WindowX = -20;
    // A comma and an equals sign in file names check quoting in the play list.
    s.PlayList = {"/music/a, b.mp3", "/music/c=d.wav"};
    s.PlayListEntry = 1;
    s.PlaceSeconds = 101.25;
    s.ReplayGainMode = 2;
    s.ReplayGainPreampDB = -2.5;
    s.ReplayGainUntaggedDB = 6;
    s.ReplayGainPreventClipping = false;
    s.TakeFormat = TTakeFormat::Int24;
    s.Analyser = ChangedAnalyser();
    return s;
}

}  // namespace

TEST(Settings, EverythingChangedComesBackAfterARestart) {
    EnsureApp();
    TMessageRecorder recorder;
    QTemporaryDir dir;
    const QString path = dir.filePath("config/wavory/wavory.conf");
    QDir(dir.path()).mkdir("songs");
    // Two 8-second stereo files whose samples ramp from 0 to 2999 and repeat.
    for (const char* name : {"a.wav", "b.wav"})
        WriteWav16(dir.filePath(QString("songs/") + name).toStdString(), 44100, 2, 8 * 44100,
                   [](std::int64_t f, int) { return static_cast<std::int16_t>(f % 3000); });
    // The folder dialog hook is replaced so FolderButtonClick returns the songs folder without
    // showing a dialog; it is restored at the end.
    const auto savedFolder = TAudioPlayerPanel::FolderDialog;
    TAudioPlayerPanel::FolderDialog = [&](QWidget*) { return dir.filePath("songs"); };

    auto window = StartWindow(path);
    TBasicAudioEngine* engine = window->Engine();
    // The defaults are kept to prove below that something really changed.
    const TWavorySettings defaults = window->TakeSettings();

    // Change everything there is to remember, as the user does.
    window->RadioGroup1->button(2)->click();
    window->LevelMeter->ToggleMode();
    auto* filter = ObjectOf<TAudioFilterST>(*engine, otFilter);
    auto* eq = dynamic_cast<TEqualizerPanel*>(filter->GUIobject);
    ASSERT_NE(eq, nullptr);
    eq->EQCheck->click();
    eq->HighSlider->setValue(75);
    eq->LowSlider->setValue(-120);  // the middle band keeps the gain it started with
    eq->LowCutCheck->click();
    eq->LowBoostCheck->click();
    // After the restart this setting shows as 5015 Hz.
    window->TrackBarGenerator->setValue(10000);
    window->GeneratorComboBox->setCurrentIndex(1);
    window->GeneratorComboBoxChange(1);
    auto* generator = ObjectOf<TCustomAudioObject>(*engine, otWaveformGenerator);
    dynamic_cast<TBasicAudioLevelGUI*>(generator->GUIobject)->MuteButton->click();
    auto* panel = dynamic_cast<TAudioPlayerPanel*>(engine->Mixer()->FilePlayer()->GUIobject);
    panel->RepeatBox->click();
    // Album mode, expected back as TReplayGainMode::Album.
    panel->GainAlbumAction->trigger();
    panel->PreampBox->setValue(3.5);
    panel->UntaggedBox->setValue(-6);
    // Toggles clipping prevention off, expected back as false.
    panel->PreventClippingAction->trigger();
    auto* output = ObjectOf<TDSPAudioStereoOutput>(*engine, otStereoOutput);
    // -125 on the slider is -12.5 dB, checked later as 10^(-12.5/20) ≈ 0.237.
    dynamic_cast<TAudioOutputGUI*>(output->GUIobject)->VolumeSlider->setValue(-125);
    window->move(37, 45);
    // The format of recordings, chosen where the audio settings are.
    window->ControlPanel->ConfigureButtonClick();
    // Index 2 is 32-bit float, as the next check and the list text after the restart confirm.
    window->ControlPanel->Selector->TakeFormatList->setCurrentIndex(2);
    window->ControlPanel->Selector->TakeFormatListSelect(2);
    window->ControlPanel->ConfigureButtonClick();
    EXPECT_EQ(engine->RecordThread()->TakeFormat(), TTakeFormat::Float32);
    // Loads the songs folder; Next then moves to entry 1, b.wav.
    panel->FolderButtonClick();
    SettleEngine(*engine);
    panel->NextButtonClick();
    SettleEngine(*engine);
    // 3.25 s × 44100 = 143325 frames.
    engine->Seek(std::llround(3.25 * 44100));
    panel->ButtonStartAndPauseClick();
    PumpEvents(50);

    const TWavorySettings before = window->TakeSettings();
    // Without this, the equality after the restart could pass on defaults alone.
    ASSERT_FALSE(before == defaults);
    EXPECT_EQ(before.PlaceSeconds, 3.25);
    EXPECT_EQ(before.PlayListEntry, 1);
    window->close();
    // Destroying the window writes the settings file, whose existence is checked next.
    window.reset();
    PumpEvents(20);
    ASSERT_TRUE(QFile::exists(path));

    window = StartWindow(path);
    engine = window->Engine();
    const TWavorySettings after = window->TakeSettings();
    EXPECT_TRUE(after == before) << "before: " << Describe(before) << "\nafter:  " << Describe(after);
    // What the user hears and sees follows the restored settings.
    EXPECT_EQ(engine->PA_GeneratorFrequency(), 5015u);
    window->PageControl1->setCurrentWidget(window->GeneratorPage);
    EXPECT_EQ(window->EditGenFreq->text(), "5015 Hz");
    EXPECT_EQ(window->VUmeter->AudioDisplayType, 2);
    EXPECT_EQ(ObjectOf<TAudioFilterST>(*engine, otFilter)->EQL->HighGain, 7.5);
    // The mid band was never touched, so it keeps whatever gain it had before.
    EXPECT_EQ(ObjectOf<TAudioFilterST>(*engine, otFilter)->EQL->MidGain, before.EQMidGain);
    EXPECT_TRUE(ObjectOf<TAudioFilterST>(*engine, otFilter)->EQL->Enabled);
    EXPECT_FALSE(ObjectOf<TCustomAudioObject>(*engine, otWaveformGenerator)->Muted());
    EXPECT_DOUBLE_EQ(ObjectOf<TDSPAudioStereoOutput>(*engine, otStereoOutput)->TargetGain(),
                     std::pow(10.0, -12.5 / 20));
    EXPECT_TRUE(engine->PA_LoopPlayMode());
    const TReplayGainSettings gain{TReplayGainMode::Album, 3.5, -6, false};
    EXPECT_EQ(engine->Mixer()->FilePlayer()->ReplayGain(), gain);
    EXPECT_EQ(dynamic_cast<TAudioPlayerPanel*>(engine->Mixer()->FilePlayer()->GUIobject)->GainButton->text(),
              "-6.0 dB");  // the untagged file's gain
    EXPECT_EQ(engine->PA_previousCommand(), 2);  // paused at the place, ready to go on
    EXPECT_EQ(engine->LoadedFilename(), dir.filePath("songs/b.wav").toStdString());
    // Exactly 143325 frames, the place saved before the restart.
    EXPECT_EQ(engine->PositionFrames(), std::llround(3.25 * 44100));
    EXPECT_EQ(engine->RecordThread()->TakeFormat(), TTakeFormat::Float32);
    window->ControlPanel->ConfigureButtonClick();
    EXPECT_EQ(window->ControlPanel->Selector->TakeFormatList->currentText(), "32-bit float WAV");

    // Asked to start afresh: nothing is restored.
    window->close();
    window.reset();
    // true asks for a reset: the play list comes back empty and view 0 is selected.
    window = StartWindow(path, true);
    EXPECT_TRUE(window->TakeSettings().PlayList.isEmpty());
    EXPECT_EQ(window->RadioGroup1->checkedId(), 0);
    window.reset();
    TAudioPlayerPanel::FolderDialog = savedFolder;
}

// The analyser shown, reading the input, with its choices: so it comes back, and the
// stream runs with its input for it.
TEST(Settings, TheAnalyserComesBackWithItsSourceAndChoices) {
    EnsureApp();
    TMessageRecorder recorder;
    QTemporaryDir dir;
    const QString path = dir.filePath("wavory.conf");
    auto window = StartWindow(path);
    window->RadioGroup1->button(TfrmMain::kAnalyserItem)->click();
    window->Analyser->SetSettings(ChangedAnalyser());
    window->close();
    window.reset();
    PumpEvents(20);

    window = StartWindow(path);
    TBasicAudioEngine* engine = window->Engine();
    EXPECT_TRUE(window->TakeSettings().Analyser == ChangedAnalyser());
    EXPECT_EQ(window->RadioGroup1->checkedId(), TfrmMain::kAnalyserItem);
    EXPECT_TRUE(window->Analyser->isVisible());
    EXPECT_EQ(window->Analyser->Mode(), TAnalyserMode::Goniometer);
    // The base height plus the analyser's height, because the analyser view is shown.
    EXPECT_EQ(window->height(), 408 + TfrmMain::kAnalyserHeight);
    EXPECT_EQ(window->Analyser->Source(), &engine->Mixer()->AnalysisTap(TAnalysisSource::Input));
    EXPECT_TRUE(engine->InputAnalysed());
    window->close();
    // Closing the window stops the input being analysed.
    EXPECT_FALSE(engine->InputAnalysed());
}

// A host named on the command line is used for that run only; the file keeps the remembered host
// and output device.
TEST(Settings, DevicesNamedForOneRunLeaveTheRememberedOnes) {
    EnsureApp();
    QTemporaryDir dir;
    const QString path = dir.filePath("wavory.conf");
    ASSERT_TRUE(TSettingsFile(path).Save(Changed()));
    TCommandLineOptions once;
    once.Host = "JACK Audio Connection Kit";
    SetStartupOptions(once);
    StartWindow(path)->close();
    // The startup options are cleared so later tests start without them.
    SetStartupOptions({});
    const auto saved = TSettingsFile(path).Load();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->HostAPI, Changed().HostAPI);
    EXPECT_EQ(saved->OutputDevice, Changed().OutputDevice);
}

TEST(Settings, ResetIsAskedForByItsOption) {
    EXPECT_TRUE(ParseCommandLine({"wavory", "--reset-settings"}).Options.ResetSettings);
    EXPECT_FALSE(ParseCommandLine({"wavory"}).Options.ResetSettings);
}

TEST(Settings, TheFileKeepsAnyTextAndInfinitySilence) {
    EnsureApp();
    QTemporaryDir dir;
    TSettingsFile file(dir.filePath("wavory.conf"));
    // A missing file gives no value and no message.
    EXPECT_FALSE(file.Load().has_value());  // no file yet: nothing to restore, nothing said
    ASSERT_TRUE(file.Save(Changed()));
    const auto loaded = file.Load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(*loaded == Changed()) << Describe(*loaded);
}

// Any file that parses is taken, whatever wrote it: each value that is there and
// usable; a value that is not falls back alone, with a log line. Nothing is set
// aside and nothing is said in a message: the edit was the user's.
TEST(Settings, AFileThatParsesIsTakenValueByValueWhateverWroteIt) {
    EnsureApp();
    TMessageRecorder recorder;
    QTemporaryDir dir;
    const QString path = dir.filePath("wavory.conf");
    ASSERT_TRUE(TSettingsFile(path).Save(Changed()));
    const QByteArray valid = Contents(path);
    // The file is cut where [Filters] begins, so only the sections before it stay; the assertion
    // checks that [Audio] comes first.
    const int audioEnds = valid.indexOf("[Filters]");
    ASSERT_GT(audioEnds, valid.indexOf("[Audio]"));
    QByteArray edited = valid;
    edited.replace("101.25", "101.5");
    QByteArray outOfRange = valid;
    // 9 is outside 0 to 5, "x" is no number and "maybe" is no boolean. Level falls back to a
    // default that Changed() also leaves, so the expected settings need no change for it.
    outOfRange.replace("View=3", "View=9").replace("Level=0", "Level=x").replace("EQ=true", "EQ=maybe");
    // An unknown format falls back to 16-bit.
    outOfRange.replace("TakeFormat=24-bit", "TakeFormat=8-bit");

    TWavorySettings withEdit = Changed();
    withEdit.PlaceSeconds = 101.5;
    TWavorySettings handWritten;
    // The hand-written file has a comment line, spaces around "=" and an upper-case TRUE;
    // everything it leaves out is default.
    handWritten.View = 2;
    handWritten.Repeat = true;
    handWritten.TakeFormat = TTakeFormat::Float32;
    TWavorySettings outOfRangeFallsBack = Changed();
    outOfRangeFallsBack.View = 0;
    outOfRangeFallsBack.EQ = false;
    outOfRangeFallsBack.TakeFormat = TTakeFormat::Int16;
    TWavorySettings audioOnly;
    audioOnly.HostAPI = Changed().HostAPI;
    audioOnly.OutputDevice = Changed().OutputDevice;
    audioOnly.Analyser = Changed().Analyser;  // its section comes before [Audio]
    const struct {
        const char* what;
        QByteArray bytes;
        TWavorySettings expected;
        std::vector<std::string> log;  // the beginning of each line after the path
    } cases[] = {
        {"a value changed by hand", edited, withEdit, {"was changed outside Wavory"}},
        {"written by hand, in its own way", "; mine\n[View]\nView = 2\n\n[Player]\nRepeat=TRUE\n[Recording]\n"
                                            "TakeFormat=32-bit float\n",
         handWritten, {"is incomplete"}},
        {"values out of range", outOfRange, outOfRangeFallsBack,
         {"was changed outside Wavory", "Filters/EQ = \"maybe\"", "View/View = \"9\"", "Generator/Level = \"x\"",
          "Recording/TakeFormat = \"8-bit\""}},
        {"cut short after its audio devices", valid.left(audioEnds), audioOnly, {"is incomplete"}},
        {"cut into a line", valid.left(audioEnds + 12), audioOnly, {"is incomplete"}},
        {"empty", QByteArray(), TWavorySettings{}, {"is incomplete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(path, c.bytes);
        ClearLogHistory();
        TSettingsFile file(path);
        const auto loaded = file.Load();
        ASSERT_TRUE(loaded.has_value());
        EXPECT_TRUE(*loaded == c.expected) << Describe(*loaded);
        const auto log = LogHistory();
        // The log must hold exactly the expected lines, in order, each naming the file's path.
        ASSERT_EQ(log.size(), c.log.size());
        for (std::size_t i = 0; i < log.size(); ++i) {
            EXPECT_NE(log[i].find(path.toStdString()), std::string::npos) << log[i];
            EXPECT_NE(log[i].find(c.log[i]), std::string::npos) << log[i];
        }
        // The streamed message is only evaluated when the expectation fails, so front() is not
        // read on an empty list.
        EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
        // Loading leaves the file byte for byte as written and sets nothing aside.
        EXPECT_EQ(Contents(path), c.bytes);
        EXPECT_FALSE(QFile::exists(path + ".damaged"));
        // A save after each case shows the file is still used normally afterwards.
        ASSERT_TRUE(file.Save(Changed()));
        EXPECT_TRUE(*file.Load() == Changed());
    }
    const auto outOfRangeLine = [&] {
        Write(path, outOfRange);
        ClearLogHistory();
        TSettingsFile(path).Load();
        // The third line is the View line: after the "changed outside" line and the Filters/EQ
        // line.
        return LogHistory().at(2);
    }();
    EXPECT_EQ(outOfRangeLine, "The setting View/View = \"9\" in \"" + path.toStdString() +
                                  "\" lies outside 0 to 5: Wavory uses 0 instead.");
}

// Only a file that does not parse (or holds none of Wavory's settings) is set aside:
// the program starts with its defaults, says so in a message and keeps the file beside.
TEST(Settings, AFileThatDoesNotParseIsSetAsideAndTold) {
    EnsureApp();
    QTemporaryDir dir;
    const QString path = dir.filePath("wavory.conf");
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"garbage", QByteArray("\x00\xff[[[Audio\n=\n\x01\x02", 15)},
        {"lines that are no settings", "This is not\nan INI file at all.\n"},
        {"another program's settings", "[Colours]\nBackground=black\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(path, c.bytes);
        // A fresh recorder per case, so each case's message count starts at zero.
        TMessageRecorder recorder;
        ClearLogHistory();
        TSettingsFile file(path);
        EXPECT_FALSE(file.Load().has_value());
        ASSERT_EQ(recorder.Messages.size(), 1u);
        const std::string& text = recorder.Messages[0];
        // rfind at 0 checks that the message starts with the file's name.
        EXPECT_EQ(text.rfind("The settings file \"" + path.toStdString() + "\" ", 0), 0u) << text;
        EXPECT_NE(text.find("Wavory starts with its defaults and keeps the file as \"" + path.toStdString() +
                            ".damaged\"."),
                  std::string::npos)
            << text;
        // The log holds exactly the one line that was shown as a message.
        EXPECT_EQ(LogHistory(), std::vector<std::string>{text});
        // The set-aside copy holds exactly the bytes that failed to parse.
        EXPECT_EQ(Contents(path + ".damaged"), c.bytes);
        ASSERT_TRUE(file.Save(Changed()));
        EXPECT_TRUE(*file.Load() == Changed());
        // The copy is removed so the next case starts without one.
        QFile::remove(path + ".damaged");
    }
}

namespace {

// While it lives, this process reads files as another user would (as root it takes
// on the user "nobody"; otherwise its own permissions already apply).
class TAsAnotherUser {
public:
    // Only the effective user changes, which is what lets the destructor switch back to root.
    TAsAnotherUser() : FRoot(geteuid() == 0) {
        if (FRoot) {
            EXPECT_EQ(seteuid(65534), 0);
        }
    }
    ~TAsAnotherUser() {
        if (FRoot) {
            EXPECT_EQ(seteuid(0), 0);
        }
    }

private:
    // Remembers whether the user was switched, so the destructor switches back only then.
    bool FRoot;
};

}  // namespace

// A file that cannot be read may be the user's all the same: it is told of (as
// unreadable, not damaged), stays where it is, and no save goes over it.
TEST(Settings, AFileThatCannotBeReadIsToldOfAndLeftAlone) {
    EnsureApp();
    QTemporaryDir dir;
    // Others may enter and list the folder, so the other user reaches the file and fails only on
    // the file's own permissions.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
    const QString path = dir.filePath("wavory.conf");
    ASSERT_TRUE(TSettingsFile(path).Save(Changed()));
    const QByteArray before = Contents(path);
    // Write-only for the owner. A non-root owner cannot read it. Root would bypass the permission,
    // which is why the read runs as another user.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::WriteOwner));

    TMessageRecorder recorder;
    ClearLogHistory();
    TSettingsFile file(path);
    {
        const TAsAnotherUser other;
        // Only the load runs as the other user; the block ends before anything else.
        EXPECT_FALSE(file.Load().has_value());
    }
    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(recorder.Messages[0], "The settings file \"" + path.toStdString() +
                                        "\" cannot be read (Permission denied). Wavory starts with its defaults and "
                                        "leaves the file as it is; the settings of this run are not saved.");
    EXPECT_EQ(LogHistory(), recorder.Messages);
    // After an unreadable load, saving is refused and the file keeps its bytes.
    EXPECT_FALSE(file.Save(TWavorySettings{}));
    EXPECT_EQ(Contents(path), before);
    EXPECT_FALSE(QFile::exists(path + ".damaged"));

    // Not a file at all: a folder in its place stays too.
    const QString folderPath = dir.filePath("folder.conf");
    ASSERT_TRUE(QDir().mkpath(folderPath));
    recorder.Messages.clear();
    TSettingsFile folder(folderPath);
    EXPECT_FALSE(folder.Load().has_value());
    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_NE(recorder.Messages[0].find("is a folder, not a file"), std::string::npos) << recorder.Messages[0];
    EXPECT_FALSE(folder.Save(Changed()));
    EXPECT_TRUE(QFileInfo(folderPath).isDir());
}

TEST(Settings, AFailedSaveSaysSoAndLeavesTheOldFileWhole) {
    EnsureApp();
    QTemporaryDir dir;
    // A folder that cannot be made: its place is taken by a file.
    Write(dir.filePath("taken"), "x");
    ClearLogHistory();
    TSettingsFile nowhere(dir.filePath("taken/wavory/wavory.conf"));
    EXPECT_FALSE(nowhere.Save(Changed()));
    ASSERT_EQ(LogHistory().size(), 1u);
    EXPECT_EQ(LogHistory()[0].rfind("The settings cannot be saved to \"", 0), 0u) << LogHistory()[0];

    // A disk that takes nothing more: the file keeps the last settings saved.
    const QString path = dir.filePath("wavory.conf");
    TSettingsFile file(path);
    ASSERT_TRUE(file.Save(Changed()));
    const QByteArray before = Contents(path);
    TWavorySettings other = Changed();
    // A 4000-character entry makes the file larger than the 1000-byte limit set below.
    other.PlayList << QString(4000, 'x');
    struct rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    ClearLogHistory();
    const bool saved = file.Save(other);
    // The limit and handler are restored before any expectation, so later code runs without them.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(LogHistory().size(), 1u);
    EXPECT_EQ(Contents(path), before);
    const auto loaded = file.Load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(*loaded == Changed());
    // The two files are "taken" and wavory.conf; Hidden makes a leftover hidden scratch file count
    // too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no scratch left behind
}

/*
 * Each test builds a shown main window, calls its handlers the way its widgets and outside callers
 * would, and then checks the engine, the widgets and the messages that TMessageRecorder caught.
 * The MainWindow fixture gives each TEST_F a fresh window and destroys it in TearDown while the
 * recorder is still alive. Audio files are written with WriteWav16 into a QTemporaryDir, and every
 * check on the engine follows SettleEngine. The standalone tests build their own window, or a pair
 * of TSingleInstance objects, when the engine must not exist yet or when no window is needed.
 */
#include "support/TestWindows.h"
#include "support/TestMainWindow.h"
#include "app/MainUnit.h"
#include "app/SingleInstance.h"
#include "display/AnalyserView.h"
#include "display/GUIaudioMultimodeDisplay.h"
#include "display/VisualEffects.h"
#include "engine/DSPaudiofileplayer.h"
#include "engine/DSPaudioStereoInput.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "platform/Log.h"
#include "support/TestAudio.h"
#include "support/TestEngine.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/resource.h>

namespace {



// The recorder is declared before the window, so it is already catching messages while the window
// is built and shown, such as the report of a start without a device.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The QApplication must exist before any widget is constructed.
        EnsureApp();
        window = std::make_unique<TTestMainWindow>();
        window->show();
        // The engine is built only once the window is shown, as MainWindowStart checks, so events
        // are pumped before any test reads Engine().
        PumpEvents(50);
    }
    // Resetting the window here destroys it before the recorder, so its closing messages still
    // reach a live recorder.
    void TearDown() override { window.reset(); }
    TMessageRecorder recorder;
    std::unique_ptr<TfrmMain> window;
};

TEST_F(MainWindow, CaptionPagesAndViewChoiceAfterShow) {
    EXPECT_EQ(window->windowTitle(), "Wavory   V 1.23  2021-05-15");
    ASSERT_EQ(window->PageControl1->count(), 4);
    EXPECT_EQ(window->PageControl1->tabText(0), "Player");
    EXPECT_EQ(window->PageControl1->tabText(1), "Logfile");
    EXPECT_EQ(window->PageControl1->tabText(2), "Generator");
    EXPECT_EQ(window->PageControl1->tabText(3), "About");
    // "Effects 2" is never offered; the analyser follows the four described views.
    std::vector<QString> views;
    // Id 4 has no button and is skipped by the null check, so the five texts come from ids 0 to 3
    // and kAnalyserItem; the count check below confirms that no other button exists.
    for (const int id : {0, 1, 2, 3, 4, TfrmMain::kAnalyserItem})
        if (QAbstractButton* b = window->RadioGroup1->button(id)) views.push_back(b->text());
    EXPECT_EQ(views, (std::vector<QString>{"Vectorscope", "WaveForm", "FFTAnalyser", "Effects", "Analyser"}));
    EXPECT_EQ(window->RadioGroup1->buttons().size(), 5);
    // 408 is the height without the analyser; the analyser test expects the window to grow from
    // this value and to return to it.
    EXPECT_EQ(window->height(), 408);
    ASSERT_NE(window->Engine(), nullptr);
    EXPECT_FALSE(window->LogfileMemo->toPlainText().isEmpty());  // the device report
}

// The cases fit frequency = 20 + 19980·(position/20000)², rounded to a whole number of hertz. For
// example, 10000 gives 20 + 19980·0.25 = 5015, and 4431 gives 20 + 19980·0.0491 ≈ 1000.7, which is
// shown as 1001.
TEST_F(MainWindow, GeneratorTrackBarMapsQuadratically) {
    window->PageControl1->setCurrentWidget(window->GeneratorPage);
    EXPECT_EQ(window->EditGenFreq->text(), "997 Hz");  // the bar has not moved yet
    const std::pair<int, const char*> cases[] = {{20, "20 Hz"}, {4431, "1001 Hz"}, {10000, "5015 Hz"}, {20000, "20000 Hz"}};
    for (const auto& [position, text] : cases) {
        window->TrackBarGeneratorChange(position);
        EXPECT_EQ(window->EditGenFreq->text(), text);
        // The engine must hold the same whole-hertz value that the edit shows, not the unrounded
        // one.
        EXPECT_EQ(QString::number(window->Engine()->PA_GeneratorFrequency()) + " Hz", text);
    }
    // Changing the generator choice also resets the generator's volume: choice 2 gives 128 and
    // choice 1 gives 45.
    window->GeneratorComboBoxChange(2);
    for (auto& o : window->Engine()->Mixer()->AudioObjects.Items)
        if (o->ObjectType == otWaveformGenerator) {
            EXPECT_EQ(static_cast<TAudioWaveformGenerator*>(o.get())->GeneratorVolume, 128);
        }
    window->GeneratorComboBoxChange(1);
    for (auto& o : window->Engine()->Mixer()->AudioObjects.Items)
        if (o->ObjectType == otWaveformGenerator) {
            EXPECT_EQ(static_cast<TAudioWaveformGenerator*>(o.get())->GeneratorVolume, 45);
        }
}

TEST_F(MainWindow, EverySaveOfTheLogIsAFileOfItsOwnAndOnlyAWrittenOneIsReportedSaved) {
    LogLine("a line to keep");
    PumpEvents(20);
    // The success message is this prefix, with CRLF line ends, followed by the full path of the
    // file that was written.
    const std::string saved = "Logfile saved as\r\n\r\n";
    std::vector<QString> names;
    // The destructor removes every saved file when the test leaves, even when an ASSERT returns
    // early.
    struct TRemove {
        std::vector<QString>& names;
        ~TRemove() {
            for (const QString& n : names) QFile::remove(n);
        }
    } remove{names};
    // Ten saves in a row must each report exactly one message and each leave a file of its own.
    for (int i = 0; i < 10; ++i) {
        recorder.Messages.clear();
        window->ButtonSaveLogfileClick();
        ASSERT_EQ(recorder.Messages.size(), 1u);
        ASSERT_EQ(recorder.Messages[0].rfind(saved, 0), 0u) << recorder.Messages[0];
        names.push_back(QString::fromStdString(recorder.Messages[0].substr(saved.size())));
    }
    const QString wanted = TfrmMain::LogfileName();
    // chopped(4) removes ".txt", so later names are expected in the form "stem (n).txt".
    const QString stem = wanted.chopped(4);  // without ".txt"
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        // Only the first save may take the plain name; each later one must be a numbered variant,
        // and no two saves may share a name.
        EXPECT_TRUE(names[i] == wanted || (names[i].startsWith(stem + " (") && names[i].endsWith(").txt")));
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]);
        QFile file(names[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Every file holds the line logged before the saves, so each save writes the whole log.
        EXPECT_TRUE(file.readAll().contains("a line to keep"));
    }

    // A disk that takes nothing more: the failure is reported, never "saved", and no torn file stays.
    struct rlimit old{};
    // The current file-size limit is saved so that it can be put back once the failing save is
    // done.
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which would end the process; ignoring it makes the
    // write fail with EFBIG instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = old;
    none.rlim_cur = 1;
    // With a limit of one byte, any log file the save writes goes over the limit.
    setrlimit(RLIMIT_FSIZE, &none);
    recorder.Messages.clear();
    window->ButtonSaveLogfileClick();
    // The limit and the handler are restored straight away, so the checks below and the TRemove
    // cleanup work on a normal disk.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // The failure names the file and the reason.
    const std::string failed = "The log cannot be saved as \"";
    // The message must end with the system's text for EFBIG, so the real reason is reported and
    // not a generic one.
    const std::string reason = std::string("\" (") + std::strerror(EFBIG) + ").";
    ASSERT_EQ(recorder.Messages.size(), 1u);
    const std::string& text = recorder.Messages[0];
    ASSERT_EQ(text.rfind(failed, 0), 0u) << text;
    ASSERT_EQ(text.substr(text.size() - reason.size()), reason) << text;
    // The path is cut out from between the prefix and the reason, and it must not exist
    // afterwards: a failed save leaves no partial file.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(text.substr(failed.size(), text.size() - failed.size() - reason.size()))));
}

TEST_F(MainWindow, OnlySupportedNamesAreAcceptedFromOutside) {
    // The extension check ignores case (".MP3", ".AIF") and ignores the directory part of the
    // name.
    for (const char* name : {"/x/Song.MP3", "a.wav", "b.flac", "c.ogg", "d.oga", "e.opus", "f.aiff", "g.AIF", "h.aifc"})
        EXPECT_TRUE(TfrmMain::IsSupportedAudioFile(name)) << name;
    EXPECT_FALSE(TfrmMain::IsSupportedAudioFile("notes.txt"));
    // A bare "wav" has no dot, so it is not taken as an extension.
    EXPECT_FALSE(TfrmMain::IsSupportedAudioFile("wav"));

    // Dropped names that are not taken are refused in one message; what plays goes on.
    QTemporaryDir dir;
    const std::string song = dir.filePath("song.wav").toStdString();
    WriteWav16(song, 44100, 2, 44100, [](std::int64_t, int) { return std::int16_t{0}; });
    const QString notes = dir.filePath("readme.txt");
    // Opening for writing creates an empty text file.
    QFile(notes).open(QIODevice::WriteOnly);
    TBasicAudioEngine& engine = *window->Engine();
    window->FormDropFiles({QString::fromStdString(song)});
    SettleEngine(engine);
    // The recorder is cleared after the song starts, so only the refusal message is counted.
    recorder.Messages.clear();
    window->FormDropFiles({notes, dir.path()});
    SettleEngine(engine);
    ASSERT_EQ(recorder.Messages.size(), 1u);
    // Both refusals come in one message, in the order the names were dropped, and it closes with
    // the name of the file that keeps playing.
    EXPECT_EQ(recorder.Messages[0], "\"" + notes.toStdString() + "\" cannot be played: it is not a WAV, AIFF, FLAC, Ogg "
                                    "Vorbis, Opus or MP3 file.\n\"" + dir.path().toStdString() +
                                    "\" cannot be played: it is a folder, not a file.\n\"" + song + "\" plays on.");
    EXPECT_EQ(engine.PlayList().Items, std::vector<std::string>{song});
    EXPECT_EQ(engine.PA_previousCommand(), 1);
}

// Names handed over by another copy that are no file to play: one message that names
// each and says truly why, and what plays goes on. An entry that plays takes over.
TEST_F(MainWindow, AHandOverOfNamesThatCannotBePlayedGivesOneTrueMessageAndWhatPlaysGoesOn) {
    QTemporaryDir dir;
    auto make = [&](const char* name) {
        const std::string path = dir.filePath(name).toStdString();
        WriteWav16(path, 44100, 2, 44100, [](std::int64_t, int) { return std::int16_t{0}; });
        return path;
    };
    const std::string song = make("song.wav"), other = make("other.flac");
    const QString empty = dir.filePath("empty"), pipe = dir.filePath("pipe.wav"), notes = dir.filePath("notes.txt"),
                  gone = dir.filePath("gone.wav"), fake = dir.filePath("fake.wav");
    ASSERT_TRUE(QDir().mkpath(empty));
    // The pipe is named ".wav" so that its kind of file must be judged, not its name.
    ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    // notes and fake hold the same text, but their refusals differ: the ".txt" name is refused by
    // its extension, while the ".wav" file is refused by its content.
    for (const QString& text : {notes, fake}) {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("These are notes about a song, not the song.\n");
    }
    TBasicAudioEngine& engine = *window->Engine();
    window->UniqueInstance1OtherInstance({QString::fromStdString(song)});
    SettleEngine(engine);
    ASSERT_EQ(engine.LoadedFilename(), song);
    recorder.Messages.clear();
    // The log is cleared so that the scan below sees only lines from the refused hand-over.
    ClearLogHistory();

    window->UniqueInstance1OtherInstance({"/dev/zero", empty, pipe, notes, gone, fake});
    SettleEngine(engine);
    const auto refused = [](const QString& name, const std::string& why) {
        return "\"" + name.toStdString() + "\" cannot be played: " + why + ".\n";
    };
    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(recorder.Messages[0],
              refused("/dev/zero", "it is a device, not a file") +
                  refused(empty, "it is a folder without WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3 files") +
                  refused(pipe, "it is a pipe, not a file") +
                  refused(notes, "it is not a WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3 file") +
                  refused(gone, "the file does not exist") + refused(fake, "it is not an audio file") + "\"" + song +
                  "\" plays on.");
    // No log line may blame a missing file for names that do exist.
    for (const std::string& line : LogHistory()) EXPECT_EQ(line.find("not found"), std::string::npos) << line;
    EXPECT_EQ(engine.PlayList().Items, std::vector<std::string>{song});
    EXPECT_EQ(engine.LoadedFilename(), song);
    EXPECT_EQ(engine.PA_previousCommand(), 1);

    // The first entry that plays takes over; those refused before it are told, and left out.
    recorder.Messages.clear();
    // other.flac plays and replaces the play list, while the names refused around it are still
    // reported.
    window->UniqueInstance1OtherInstance({fake, QString::fromStdString(other), "/dev/zero"});
    SettleEngine(engine);
    ASSERT_EQ(recorder.Messages.size(), 1u);
    // The expected message lists /dev/zero before fake and no "plays on" line follows it, so the
    // last refusal has its trailing newline cut off.
    EXPECT_EQ(recorder.Messages[0], refused("/dev/zero", "it is a device, not a file") +
                                        refused(fake, "it is not an audio file").substr(
                                            0, refused(fake, "it is not an audio file").size() - 1));
    EXPECT_EQ(engine.PlayList().Items, std::vector<std::string>{other});
    EXPECT_EQ(engine.LoadedFilename(), other);
    EXPECT_EQ(engine.PA_previousCommand(), 1);
}

// Several files, and folders, from the command line or a second copy make one play
// list in the order given, a folder's files sorted; other names are left out.
TEST_F(MainWindow, SeveralFilesAndFoldersFromOutsideMakeAPlayList) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("album"));
    auto make = [&](const QString& name) {
        const QString path = dir.filePath(name);
        // Every file holds WAV data whatever its extension, so acceptance depends on the content.
        WriteWav16(path.toStdString(), 44100, 2, 2048, [](std::int64_t, int) { return std::int16_t{0}; });
        return path.toStdString();
    };
    const std::string single = make("single.flac");  // the content decides, not the name
    const std::string b = make("album/b.ogg"), a = make("album/A.mp3"), c = make("album/c.wav");
    // The cover image in the album must not become a play-list entry.
    QFile(dir.filePath("album/cover.jpg")).open(QIODevice::WriteOnly);
    const QString notes = dir.filePath("readme.txt");
    QFile(notes).open(QIODevice::WriteOnly);
    TBasicAudioEngine& engine = *window->Engine();
    recorder.Messages.clear();  // the window's start without a device

    window->UniqueInstance1OtherInstance({QString::fromStdString(single), dir.filePath("album"), notes});
    SettleEngine(engine);
    // The single file keeps its place first, and the album's files follow in sorted order;
    // readme.txt is left out.
    const std::vector<std::string> expected{single, a, b, c};
    EXPECT_EQ(engine.PlayList().Items, expected);
    EXPECT_EQ(engine.PlayList().ItemIndex, 0);
    EXPECT_TRUE(engine.PA_PlayListMode());
    EXPECT_EQ(engine.PA_previousCommand(), 1);
    // The window's file list shows all four entries.
    EXPECT_EQ(window->FileNameComboBox->count(), 4);
    ASSERT_EQ(recorder.Messages.size(), 1u);
    // Only the text file is reported, in one message.
    EXPECT_EQ(recorder.Messages[0].rfind("\"" + notes.toStdString() + "\" cannot be played: it is not a ", 0), 0u);

    recorder.Messages.clear();
    window->UniqueInstance1OtherInstance({QString::fromStdString(c)});  // one file: no play list
    SettleEngine(engine);
    EXPECT_EQ(engine.PlayList().Items, std::vector<std::string>{c});
    EXPECT_FALSE(engine.PA_PlayListMode());
    // If a message appears anyway, it is printed to help find the cause.
    EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
}

TEST(MainWindowStart, FilesHandedOverBeforeTheEngineIsBuiltPlayOnceItIs) {
    EnsureApp();
    TMessageRecorder recorder;
    QTemporaryDir dir;
    const std::string path = dir.filePath("early.wav").toStdString();
    WriteWav16(path, 44100, 2, 2048, [](std::int64_t, int) { return std::int16_t{0}; });
    TTestMainWindow window;
    // No engine exists before show, so the hand-over must be held until the engine is built.
    ASSERT_EQ(window.Engine(), nullptr);
    window.UniqueInstance1OtherInstance({QString::fromStdString(path)});
    window.show();
    PumpEvents(50);
    ASSERT_NE(window.Engine(), nullptr);
    // Once the window is shown and the engine built, the held file is expected to be loaded and
    // playing.
    SettleEngine(*window.Engine());
    EXPECT_EQ(window.Engine()->PlayList().Items, std::vector<std::string>{path});
    EXPECT_EQ(window.Engine()->PA_previousCommand(), 1);
    SettleEngine(*window.Engine());
}

TEST_F(MainWindow, ViewChoiceSwitchesBetweenTheDisplayAndTheEffects) {
    // Choice 1 shows the display widget in mode 1, and choice 3 swaps it for the effect panel.
    window->RadioGroup1SelectionChanged(1);
    EXPECT_TRUE(window->VUmeter->isVisible());
    EXPECT_EQ(window->VUmeter->AudioDisplayType, 1);
    window->RadioGroup1SelectionChanged(3);
    EXPECT_FALSE(window->VUmeter->isVisible());
    EXPECT_TRUE(window->EffectPanel->isVisible());
    window->RadioGroup1SelectionChanged(2);
    EXPECT_TRUE(window->VUmeter->isVisible());
    EXPECT_FALSE(window->EffectPanel->isVisible());
    EXPECT_EQ(window->VUmeter->AudioDisplayType, 2);

    // The analyser: below the panels across the whole window, which grows for it and shrinks again.
    const int width = window->width();
    window->RadioGroup1->button(TfrmMain::kAnalyserItem)->click();
    PumpEvents(20);
    EXPECT_FALSE(window->VUmeter->isVisible());
    EXPECT_FALSE(window->EffectPanel->isVisible());
    EXPECT_TRUE(window->Analyser->isVisible());
    // The analyser adds exactly kAnalyserHeight below the 408-pixel layout and leaves the width
    // unchanged.
    EXPECT_EQ(window->height(), 408 + TfrmMain::kAnalyserHeight);
    EXPECT_EQ(window->width(), width);
    // The analyser starts at y = 408 and spans the whole width.
    EXPECT_EQ(window->Analyser->geometry(), QRect(0, 408, width, TfrmMain::kAnalyserHeight));
    window->RadioGroup1->button(3)->click();
    PumpEvents(20);
    EXPECT_FALSE(window->Analyser->isVisible());
    EXPECT_TRUE(window->EffectPanel->isVisible());
    // Leaving the analyser shrinks the window back to 408.
    EXPECT_EQ(window->height(), 408);
}

// The analyser reads the tap of the source chosen in it; the input, while analysed and
// only then, needs the stream and its input device.
TEST_F(MainWindow, TheAnalyserReadsTheChosenSourceAndAnAnalysedInputIsNeeded) {
    TBasicAudioEngine* engine = window->Engine();
    TDSPAudioMixer* mixer = engine->Mixer();
    window->RadioGroup1->button(TfrmMain::kAnalyserItem)->click();
    // When the analyser is first shown, it reads the output mix tap.
    EXPECT_EQ(window->Analyser->Source(), &mixer->AnalysisTap(TAnalysisSource::Output));
    auto* sources = window->Analyser->findChild<QComboBox*>("AnalyserSource");
    ASSERT_NE(sources, nullptr);
    EXPECT_TRUE(sources->isVisible());
    ASSERT_EQ(sources->count(), 3);
    EXPECT_EQ(sources->itemText(0), "Output mix");
    // Choosing "Input" turns on input analysis, which requires both the input device and the
    // stream.
    sources->setCurrentIndex(sources->findText("Input"));
    EXPECT_EQ(window->Analyser->Source(), &mixer->AnalysisTap(TAnalysisSource::Input));
    EXPECT_TRUE(engine->InputAnalysed());
    EXPECT_TRUE(engine->InputNeeded());
    EXPECT_TRUE(engine->StreamNeeded());
    // The input is muted: it is analysed but not heard.
    EXPECT_TRUE(mixer->Input()->Muted());  // analysed, not heard
    // Another view: the input is let go; the analyser chosen again: it is read again.
    window->RadioGroup1->button(0)->click();
    EXPECT_FALSE(engine->InputAnalysed());
    // The combo box still reads "Input", so choosing the analyser again reclaims the input.
    window->RadioGroup1->button(TfrmMain::kAnalyserItem)->click();
    EXPECT_TRUE(engine->InputAnalysed());
    // "Player alone" does not use the input, so neither the input nor the stream is needed any
    // more.
    sources->setCurrentIndex(sources->findText("Player alone"));
    EXPECT_EQ(window->Analyser->Source(), &mixer->AnalysisTap(TAnalysisSource::Player));
    EXPECT_FALSE(engine->InputAnalysed());
    EXPECT_FALSE(engine->StreamNeeded());
}

TEST_F(MainWindow, ClickingTheProgressBarSeeksOnlyWithAPlainLeftClick) {
    QTemporaryDir dir;
    const QString path = dir.filePath("long.wav");
    // 2·1000·512 samples in two channels make 512000 frames.
    ASSERT_TRUE(WriteWav16(path.toStdString(), 44100, 2, std::vector<std::int16_t>(2 * 1000 * 512)));
    TBasicAudioEngine& engine = *window->Engine();
    engine.SetPlayList({path.toStdString()}, 0);
    auto* panel = dynamic_cast<TAudioPlayerPanel*>(engine.Mixer()->FilePlayer()->GUIobject);
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->Start(), 0);
    panel->ButtonStopAndResetClick();
    // The second click leaves the player stopped, so the seek below is tested without playback
    // moving the position.
    panel->ButtonStopAndResetClick();  // stopped
    SettleEngine(engine);
    // A plain left click at 256 seeks to frame 256000, half of the file, and the bar then shows
    // about 250.
    window->ProgressBarSongPositionMouseUp(Qt::LeftButton, Qt::NoModifier, 256);
    EXPECT_EQ(engine.PositionFrames(), 500 * 512);
    EXPECT_NEAR(window->ProgressBarSongPosition->value(), 250, 1);
    // A shift-click and a right click must leave the position where it was.
    window->ProgressBarSongPositionMouseUp(Qt::LeftButton, Qt::ShiftModifier, 10);
    window->ProgressBarSongPositionMouseUp(Qt::RightButton, Qt::NoModifier, 10);
    EXPECT_EQ(engine.PositionFrames(), 500 * 512);
}

TEST(SingleInstance, ASecondCopyHandsOverAbsolutePathsToTheFirst) {
    EnsureApp();
    QTemporaryDir runtime;
    // Pointing XDG_RUNTIME_DIR at a temporary folder places the server's socket there, away from
    // any real copy of the program.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    TSingleInstance first("WavoryTestMutex");
    // With no listener yet, forwarding fails within the given 200.
    EXPECT_FALSE(first.ForwardToRunningCopy({"x.wav"}, 200));  // nobody runs yet
    ASSERT_TRUE(first.Listen());
    EXPECT_TRUE(first.ServerName().startsWith(runtime.path()));  // the user's private folder
    QStringList received;
    // The signal delivers the names that the second copy handed over.
    QObject::connect(&first, &TSingleInstance::OtherInstance, [&](const QStringList& p) { received = p; });
    TSingleInstance second("WavoryTestMutex");
    EXPECT_TRUE(second.ForwardToRunningCopy({"other.wav"}));
    // The loop waits up to 100 rounds of 10 ms of event pumping for the hand-over to arrive.
    for (int i = 0; i < 100 && received.isEmpty(); ++i) PumpEvents(10);
    ASSERT_EQ(received.size(), 1);
    // The relative name is sent as an absolute path, resolved against the sender's current
    // directory.
    EXPECT_EQ(received[0], QDir::current().absoluteFilePath("other.wav"));
}

}  // namespace

/*
 * Tests the file player strip that a real device-less engine's mixer builds, and the free
 * formatter for play times. The fixture replaces the strip's static open and folder dialog
 * functions with ones that return dialogAnswer, and puts the saved ones back in TearDown. It
 * writes test files into a random temporary folder and counts List events from the engine's
 * transport. Pass runs one block through the mixer and then lets the engine settle, so a test
 * advances playback block by block and can check positions in 512-frame blocks. Clicks on the
 * strip's buttons drive the engine's transport, and the checks read back the play list, the
 * previous command and the strip's texts.
 */
#include "support/TestWindows.h"
#include "engine/MainSoundEngineObject.h"
#include "files/AudioDecoder.h"
#include "gui/ChannelStrips.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "platform/Log.h"
#include "support/TestAudio.h"
#include "support/TestEngine.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QToolButton>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

namespace {

namespace fs = std::filesystem;

// A label's text as read, with its no-break spaces as spaces.
QString Shown(const QLabel* label) { return QString(label->text()).replace(QChar(0xa0), ' '); }

// The player strip made by the mixer of a real engine without an audio device;
// the dialogs answer with a path the test chooses.
class PlayerPanelTest : public TEngineFixture {
protected:
    PlayerPanelTest() : TEngineFixture(true) {}
    void SetUp() override {
        dir = fs::temp_directory_path() / ("wavory-playerpanel-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        // The current dialog functions are saved first, so TearDown can restore them for whatever
        // runs after this fixture.
        savedOpen = TAudioPlayerPanel::OpenDialog;
        savedFolder = TAudioPlayerPanel::FolderDialog;
        TAudioPlayerPanel::OpenDialog = [this](QWidget*) { return dialogAnswer; };
        TAudioPlayerPanel::FolderDialog = [this](QWidget*) { return dialogAnswer; };
        TEngineFixture::SetUp();
        panel = dynamic_cast<TAudioPlayerPanel*>(engine->Mixer()->FilePlayer()->GUIobject);
        ASSERT_NE(panel, nullptr);
        // Each List event from the transport is counted, so a test can tell whether the play list
        // was replaced or its index moved.
        engine->AddObserver([this](TTransportEvent event) {
            if (event == TTransportEvent::List) ++listChanges;
        });
        // Messages, log lines and recorded texts from building the engine are cleared, so checks
        // only see what the test body causes.
        DispatchPostedMessages();
        ClearLogHistory();
        recorder.Messages.clear();
    }
    void TearDown() override {
        // The base fixture is torn down first, and then the dialogs are restored and the folder
        // removed.
        TEngineFixture::TearDown();
        TAudioPlayerPanel::OpenDialog = savedOpen;
        TAudioPlayerPanel::FolderDialog = savedFolder;
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Writes a 16-bit WAV with a fixed, non-silent sample pattern between -10000 and 9999. The
    // default is 20 blocks of 512 frames.
    std::string MakeWav(const fs::path& path, int rate = 44100, int channels = 2, int frames = 20 * 512) {
        return WriteWav16(path.string(), rate, channels, frames,
                          [channels](std::int64_t f, int c) {
                              return static_cast<std::int16_t>(((f * channels + c) * 37) % 20000 - 10000);
                          });
    }
    bool LogHas(const std::string& line) const {
        const auto log = LogHistory();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // The play position in blocks of 512 frames.
    std::int64_t Block() const { return engine->PositionFrames() / 512; }
    void Settle() { SettleEngine(*engine); }
    void Pass() {
        // One block of silent input goes through the whole mixer, as a stream callback would send
        // it; Settle then lets the engine catch up.
        engine->Mixer()->ProcessAudio(in.data(), out.data());
        Settle();
    }

    fs::path dir;
    QString dialogAnswer;
    int listChanges = 0;
    std::function<QString(QWidget*)> savedOpen, savedFolder;
    TAudioPlayerPanel* panel = nullptr;
    // The buffers are interleaved stereo, so each holds 2 × kBlockFrames samples.
    std::vector<float> in = std::vector<float>(2 * kBlockFrames), out = std::vector<float>(2 * kBlockFrames);
};

}  // namespace

TEST_F(PlayerPanelTest, LayoutAndCaptions) {
    EXPECT_EQ(panel->size(), QSize(132, 406));
    EXPECT_EQ(panel->TitleText->text(), "Player");
    EXPECT_EQ(panel->StartButton->text(), "Start");
    EXPECT_EQ(panel->StartButton->geometry(), QRect(70, 320, 59, 40));
    EXPECT_EQ(panel->FolderButton->toolTip(), "Select whole Folder and autoplay all Audio Files");
    EXPECT_EQ(panel->BitsBox->text(), "0");
    EXPECT_EQ(panel->RepeatBox->text(), "Repeat");
    EXPECT_FALSE(panel->RepeatBox->isChecked());
}

// Load, Start, Pause, Stop: the engine's transport and the buttons follow each other.
TEST_F(PlayerPanelTest, LoadStartsTheFileAndTheButtonsFollowTheTransport) {
    const std::string path = MakeWav(dir / "mono.wav", 22050, 1);
    dialogAnswer = QString::fromStdString(path);
    // The dialog answer makes this a single-file list in which play-list mode is off, and the file
    // starts at once.
    panel->LoadButton->click();

    EXPECT_EQ(engine->PlayList().Items, std::vector<std::string>{path});
    EXPECT_EQ(engine->PlayList().ItemIndex, 0);
    EXPECT_GE(listChanges, 1);
    EXPECT_FALSE(engine->PA_PlayListMode());
    EXPECT_EQ(engine->Filename(), path);
    EXPECT_EQ(engine->LoadedFilename(), path);
    EXPECT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_TRUE(engine->PA_PlayerStatus_PLAY());
    EXPECT_EQ(panel->StartButton->text(), "Pause");
    EXPECT_TRUE(panel->PrevButton->isHidden());  // a single file
    EXPECT_TRUE(panel->NextButton->isHidden());
    // The file's facts show as soon as the loader has read its header.
    Settle();
    EXPECT_EQ(panel->BitsBox->text(), "16-bit");
    EXPECT_EQ(panel->SamplerateBox->text(), "22050");
    EXPECT_EQ(panel->ChannelsBox->text(), "Mono");

    // Seven blocks are played and then paused; the Pass after the pause leaves the position at
    // block 7.
    for (int i = 0; i < 7; ++i) Pass();
    panel->StartButton->click();  // pause
    EXPECT_EQ(engine->PA_previousCommand(), 2);
    EXPECT_FALSE(engine->PA_PlayerStatus_PLAY());
    EXPECT_EQ(panel->StartButton->text(), "Start");
    EXPECT_TRUE(panel->LoadButton->isEnabled());
    Pass();
    EXPECT_EQ(Block(), 7);

    panel->StartButton->click();  // start again from the same place
    EXPECT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_EQ(Block(), 7);

    panel->StopButton->click();  // while playing: a pause
    EXPECT_EQ(engine->PA_previousCommand(), 2);
    EXPECT_EQ(Block(), 7);
    panel->StopButton->click();  // then a full stop, rewound
    EXPECT_EQ(engine->PA_previousCommand(), 3);
    EXPECT_EQ(Block(), 0);
    EXPECT_EQ(panel->StartButton->text(), "Start");
}

TEST_F(PlayerPanelTest, AMissingFileIsNamedWithTheReasonAndTheTransportStops) {
    const std::string missing = (dir / "gone.wav").string();
    engine->SetPlayList({missing}, 0);
    panel->StartButton->click();
    Settle();
    ASSERT_EQ(recorder.Messages.size(), 1u);
    // The one message shown names the path in quotes together with the reason. It also appears in
    // the log, while the generic stream error line does not.
    EXPECT_EQ(recorder.Messages[0], "\"" + missing + "\" cannot be played: the file does not exist.");
    EXPECT_TRUE(LogHas(recorder.Messages[0]));
    EXPECT_FALSE(LogHas("** An error occured while using the Portaudio Stream **"));
    EXPECT_EQ(panel->StartButton->text(), "Start");
    EXPECT_EQ(engine->PA_previousCommand(), 3);
    EXPECT_FALSE(engine->PA_PlayerStatus_PLAY());
    EXPECT_TRUE(panel->LoadButton->isEnabled());
    EXPECT_EQ(panel->SamplerateBox->text(), "0");

    // No entry chosen: nothing to start.
    ClearLogHistory();
    // An empty list with index -1 gives a log line and leaves the transport stopped.
    engine->SetPlayList({}, -1);
    panel->StartButton->click();
    EXPECT_TRUE(LogHas("ButtonStartAndPauseClick : no file chosen to play"));
    EXPECT_EQ(engine->PA_previousCommand(), 3);
}

TEST_F(PlayerPanelTest, CancelledDialogsChangeNothing) {
    // An empty answer is how a cancelled dialog looks to the strip.
    dialogAnswer.clear();
    panel->LoadButton->click();
    panel->FolderButton->click();
    EXPECT_TRUE(engine->PlayList().Items.empty());
    EXPECT_EQ(listChanges, 0);
    EXPECT_EQ(engine->PA_previousCommand(), 3);
    EXPECT_TRUE(LogHistory().empty());
}

TEST_F(PlayerPanelTest, FolderWithoutAudioFilesChangesNothing) {
    engine->SetPlayList({"/somewhere/kept.wav"}, 0);
    listChanges = 0;
    // A text file, a file named "wav" with no extension, and a WAV inside a subfolder: none of
    // them counts, so the earlier list stays.
    std::ofstream(dir / "notes.txt") << "x";
    std::ofstream(dir / "wav") << "x";
    fs::create_directories(dir / "sub");
    MakeWav(dir / "sub" / "inner.wav");
    dialogAnswer = QString::fromStdString(dir.string());
    panel->FolderButton->click();
    EXPECT_EQ(engine->PlayList().Items, std::vector<std::string>{"/somewhere/kept.wav"});
    EXPECT_EQ(listChanges, 0);
    EXPECT_FALSE(engine->PA_PlayListMode());
    EXPECT_EQ(engine->PA_previousCommand(), 3);
}

// A folder gives a play list sorted without regard to case, .mp3 and .wav only,
// and plays its first entry; previous on the first entry rewinds; next moves on.
TEST_F(PlayerPanelTest, FolderPlayListPreviousAndNext) {
    const std::string a = MakeWav(dir / "a.wav");
    // Sorting ignores case, so B.WAV comes between a.wav and c.Wav.
    const std::string b = MakeWav(dir / "B.WAV");
    const std::string c = MakeWav(dir / "c.Wav");
    std::ofstream(dir / "d.txt") << "x";
    dialogAnswer = QString::fromStdString(dir.string());
    panel->FolderButton->click();

    const std::vector<std::string> expected{a, b, c};
    EXPECT_EQ(engine->PlayList().Items, expected);
    EXPECT_EQ(panel->FolderFiles, expected);
    EXPECT_EQ(engine->PlayList().ItemIndex, 0);
    EXPECT_TRUE(engine->PA_PlayListMode());
    EXPECT_EQ(engine->LoadedFilename(), a);
    EXPECT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_FALSE(panel->PrevButton->isHidden());
    EXPECT_FALSE(panel->NextButton->isHidden());

    Settle();
    // After nine blocks, Previous on the first entry rewinds to block 0 and keeps playing.
    for (int i = 0; i < 9; ++i) Pass();
    panel->PrevButton->click();
    EXPECT_EQ(engine->PlayList().ItemIndex, 0);
    EXPECT_EQ(Block(), 0);  // rewound, still playing
    EXPECT_EQ(engine->PA_previousCommand(), 1);

    panel->NextButton->click();  // playing: the next file starts
    EXPECT_EQ(engine->PlayList().ItemIndex, 1);
    EXPECT_EQ(engine->LoadedFilename(), b);
    EXPECT_EQ(engine->PA_previousCommand(), 1);

    // While paused, Next only moves the index and raises a List event; the loaded file stays b
    // until Start is clicked.
    panel->StartButton->click();  // pause; now next and previous only choose
    const int changes = listChanges;
    panel->NextButton->click();
    EXPECT_EQ(engine->PlayList().ItemIndex, 2);
    EXPECT_GT(listChanges, changes);
    EXPECT_EQ(engine->LoadedFilename(), b);
    EXPECT_EQ(engine->PA_previousCommand(), 2);
    panel->NextButton->click();  // the last entry: nothing
    EXPECT_EQ(engine->PlayList().ItemIndex, 2);
    panel->PrevButton->click();
    EXPECT_EQ(engine->PlayList().ItemIndex, 1);
    EXPECT_EQ(engine->PA_previousCommand(), 2);
}

// Every format the program plays is offered by the open dialog and found in a
// folder; the Bits box names the encoding in words that fit it.
TEST_F(PlayerPanelTest, TheDialogAndTheFolderOfferEveryFormatAndTheBitsBoxNamesTheEncoding) {
    const QString filter = TAudioPlayerPanel::OpenDialogFilter();
    // The first ";;" section of the filter is the entry that lists every extension.
    const QString all = filter.section(";;", 0, 0);
    std::vector<std::string> expected;
    const std::string wav = MakeWav(dir / "source.wav");
    for (const TAudioFormat& format : AudioFormats()) {
        for (const std::string& ext : format.Extensions) {
            SCOPED_TRACE(ext);
            // An extension may come first, inside the parenthesis, or later, after a space.
            EXPECT_TRUE(all.contains(" *." + QString::fromStdString(ext)) ||
                        all.contains("(*." + QString::fromStdString(ext)));
            EXPECT_TRUE(filter.contains(QString::fromStdString(format.Name == "WAV" ? "Wave" : format.Name) +
                                        " Audio ("));
            // The content decides how a file is read: a WAV named anything plays.
            const fs::path copy = dir / ("song-" + ext + "." + ext);
            // The same WAV is copied under every extension, so the folder list must contain them
            // all, plus the source itself.
            fs::copy_file(wav, copy);
            expected.push_back(copy.string());
        }
    }
    expected.push_back(wav);
    // All these names are lower case, so a plain byte sort gives the same order as the folder's
    // case-free sort.
    std::sort(expected.begin(), expected.end());
    // Files with other extensions must be left out of the play list.
    for (const char* other : {"cover.jpg", "notes.txt", "song.aiffx", "song.m4a"}) std::ofstream(dir / other) << "x";
    dialogAnswer = QString::fromStdString(dir.string());
    panel->FolderButton->click();
    EXPECT_EQ(engine->PlayList().Items, expected);

    const std::string wide = (dir / "float.wav").string();
    {
        // libsndfile writes 4096 stereo frames of 0.25 as 32-bit float WAV at 48 kHz.
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(wide.c_str(), SFM_WRITE, &info);
        const std::vector<float> frames(2 * 4096, 0.25f);
        sf_writef_float(f, frames.data(), 4096);
        sf_close(f);
    }
    // The first Stop pauses and the second stops and rewinds, so the next load starts from a
    // stopped transport.
    panel->StopButton->click();
    panel->StopButton->click();
    dialogAnswer = QString::fromStdString(wide);
    panel->LoadButton->click();
    Settle();
    EXPECT_EQ(panel->BitsBox->text(), "32-bit float");
    // The Bits text must fit inside the box without being clipped.
    EXPECT_LE(QFontMetrics(panel->BitsBox->font()).horizontalAdvance(panel->BitsBox->text()),
              panel->BitsBox->contentsRect().width());
    EXPECT_TRUE(recorder.Messages.empty());
}

// The end of a file in play-list mode: the next file follows without a stop, and
// the list and the strip show it; after the last the transport stops.
TEST_F(PlayerPanelTest, APlayListGoesOnFromFileToFileAndTheStripFollows) {
    // The first file lasts three blocks and the second, mono at 22050 Hz, two blocks.
    const std::string a = MakeWav(dir / "1.wav", 44100, 2, 3 * 512);
    const std::string b = MakeWav(dir / "2.wav", 22050, 1, 2 * 512);
    dialogAnswer = QString::fromStdString(dir.string());
    panel->FolderButton->click();
    Settle();
    ASSERT_EQ(engine->LoadedFilename(), a);
    EXPECT_EQ(panel->SamplerateBox->text(), "44100");

    // Four passes carry playback past the end of the first file; the second follows without a
    // stop, and the strip shows its rate and channels.
    for (int i = 0; i < 4; ++i) Pass();
    EXPECT_EQ(engine->PlayList().ItemIndex, 1);
    EXPECT_EQ(engine->LoadedFilename(), b);
    EXPECT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_EQ(panel->StartButton->text(), "Pause");
    EXPECT_EQ(panel->SamplerateBox->text(), "22050");
    EXPECT_EQ(panel->ChannelsBox->text(), "Mono");

    // Four more passes end the second file: the transport stops and the index goes back to 0.
    for (int i = 0; i < 4; ++i) Pass();
    EXPECT_EQ(engine->PA_previousCommand(), 3);
    EXPECT_EQ(panel->StartButton->text(), "Start");
    EXPECT_EQ(engine->PlayList().ItemIndex, 0);

    // UM_PLAYNEXT acts as the start/pause button.
    PostWindowMessage(panel->StripHandle(), UM_PLAYNEXT);
    DispatchPostedMessages();
    EXPECT_EQ(engine->PA_previousCommand(), 1);
}

TEST_F(PlayerPanelTest, RepeatBoxSwitchesLoopMode) {
    panel->RepeatBox->click();
    EXPECT_TRUE(engine->PA_LoopPlayMode());
    panel->RepeatBox->click();
    EXPECT_FALSE(engine->PA_LoopPlayMode());
}

TEST(PlayTime, ElapsedAndTotalWithHoursWhenNeeded) {
    const struct {
        std::int64_t position, length;
        std::uint32_t rate;
        const char* text;
    } cases[] = {
        {0, 0, 44100, "0:00 / 0:00"},
        {83 * 44100 + 44099, 300 * 44100, 44100, "1:23 / 5:00"},
        {150 * 48000, 300 * 48000 + 47999, 48000, "2:30 / 5:00"},
        {-5, 59 * 44100, 44100, "0:00 / 0:59"},
        {61 * 44100, -1, 44100, "1:01 / -:--"},
        {0, 3600 * 44100, 44100, "0:00:00 / 1:00:00"},
        {3725 * 44100, 3601 * 44100, 44100, "1:02:05 / 1:00:01"},
        {3600 * 44100, -1, 44100, "1:00:00 / -:--:--"},
        {100, 100, 0, "0:00 / 0:00"},
    };
    // Seconds are truncated, so 83 s plus 44099 frames shows 1:23. A negative position shows 0:00,
    // a length of -1 shows dashes, and a rate of 0 shows zeros. When either side reaches 3600 s
    // both use h:mm:ss, e.g. 3725 s → 1:02:05.
    for (const auto& c : cases) EXPECT_EQ(PlayTimeText(c.position, c.length, c.rate), c.text);
}

// The strip's time follows playing, pauses, seeks and play-list steps; its timer
// runs only while the transport plays.
TEST_F(PlayerPanelTest, TheTimeFollowsPlayingPausesSeeksAndSteps) {
    // The first file lasts 3 s plus 100 frames, shown as 0:03; the second lasts 75 s at 22050 Hz,
    // shown as 1:15.
    const std::string a = MakeWav(dir / "1.wav", 44100, 2, 3 * 44100 + 100);
    const std::string b = MakeWav(dir / "2.wav", 22050, 1, 22050 * 75);
    EXPECT_EQ(Shown(panel->TimeBox), "0:00 / 0:00");
    dialogAnswer = QString::fromStdString(dir.string());
    panel->FolderButton->click();
    Settle();
    EXPECT_EQ(Shown(panel->TimeBox), "0:00 / 0:03");
    EXPECT_TRUE(panel->TimeTimer->isActive());

    for (int i = 0; i < 87; ++i) Pass();  // just over a second
    panel->StartButton->click();  // pause
    EXPECT_FALSE(panel->TimeTimer->isActive());
    EXPECT_EQ(Shown(panel->TimeBox), "0:01 / 0:03");

    // While paused no timer runs, so the seek itself must update the time box.
    engine->Seek(2 * 44100 + 10);  // paused: shown at once
    EXPECT_EQ(Shown(panel->TimeBox), "0:02 / 0:03");
    EXPECT_FALSE(panel->TimeTimer->isActive());

    panel->NextButton->click();  // paused: only chooses
    panel->StartButton->click();  // the chosen file starts
    Settle();
    EXPECT_EQ(Shown(panel->TimeBox), "0:00 / 1:15");
    EXPECT_TRUE(panel->TimeTimer->isActive());
    engine->Seek(70 * 44100);
    EXPECT_EQ(Shown(panel->TimeBox), "1:10 / 1:15");

    // The first Stop pauses and the second stops and rewinds; the total stays and the timer stays
    // off.
    panel->StopButton->click();
    panel->StopButton->click();  // stopped and rewound
    EXPECT_EQ(Shown(panel->TimeBox), "0:00 / 1:15");
    EXPECT_FALSE(panel->TimeTimer->isActive());
}

TEST_F(PlayerPanelTest, TheTimeShowsHoursForALongFile) {
    // 3601 s of silence at 11025 Hz, mono, as a sparse file: nearly nothing on disk.
    const std::string path = (dir / "long.wav").string();
    // The data size is 2 bytes × 11025 frames × 3601 s of 16-bit mono.
    const std::uint32_t data = 2u * 11025 * 3601;
    {
        std::ofstream f(path, std::ios::binary);
        const auto u32 = [&f](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        const auto u16 = [&f](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        // This writes the standard 44-byte PCM WAV header: RIFF size 36 + data, a 16-byte fmt
        // chunk, format 1, one channel, 11025 Hz, byte rate 22050, block align 2, 16 bits, then
        // the data chunk size.
        f.write("RIFF", 4), u32(36 + data), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1);
        u32(11025), u32(2 * 11025), u16(2), u16(16), f.write("data", 4), u32(data);
    }
    // Resizing fills the data with zeros without writing them.
    fs::resize_file(path, 44 + data);
    engine->SetPlayList({path}, 0);
    // Start is called directly, and the test requires it to return 0.
    ASSERT_EQ(panel->Start(), 0);
    Settle();
    EXPECT_TRUE(recorder.Messages.empty());
    EXPECT_EQ(Shown(panel->TimeBox), "0:00:00 / 1:00:01");
    engine->Seek(3600 * 44100 + 22050);
    EXPECT_EQ(Shown(panel->TimeBox), "1:00:00 / 1:00:01");
}

// With files loaded on their own thread, Load File and Folder stay at hand while a
// file plays, and what they choose plays at once.
TEST_F(PlayerPanelTest, LoadFileAndFolderWorkWhileAFilePlays) {
    const std::string a = MakeWav(dir / "a.wav");
    fs::create_directories(dir / "folder");
    const std::string b = MakeWav(dir / "folder" / "b.wav");
    engine->SetPlayList({a}, 0);
    ASSERT_EQ(panel->Start(), 0);
    Settle();
    ASSERT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_TRUE(panel->LoadButton->isEnabled());
    EXPECT_TRUE(panel->FolderButton->isEnabled());

    dialogAnswer = QString::fromStdString((dir / "folder").string());
    // A folder chosen during playback replaces the list and plays at once, in play-list mode.
    panel->FolderButton->click();
    EXPECT_EQ(engine->LoadedFilename(), b);
    EXPECT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_TRUE(engine->PA_PlayListMode());

    dialogAnswer = QString::fromStdString(a);
    // A single file chosen during playback ends play-list mode, plays at once, and the button
    // stays at Pause.
    panel->LoadButton->click();
    EXPECT_EQ(engine->LoadedFilename(), a);
    EXPECT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_FALSE(engine->PA_PlayListMode());
    EXPECT_EQ(panel->StartButton->text(), "Pause");
}

TEST_F(PlayerPanelTest, TheGainButtonShowsWhatThePlayingTrackGetsAndItsMenuChoosesIt) {
    // The C locale makes the gain texts print with a dot.
    QLocale::setDefault(QLocale::c());
    TAudioFilePlayer* player = engine->Mixer()->FilePlayer();
    const auto text = [this] { return panel->GainButton->text(); };
    const auto hint = [this] { return panel->GainButton->toolTip(); };
    EXPECT_EQ(panel->GainButton->geometry(), QRect(70, 24, 58, 19));
    EXPECT_EQ(text(), "RG off");
    panel->GainTrackAction->trigger();
    EXPECT_EQ(player->ReplayGain().Mode, TReplayGainMode::Track);
    EXPECT_EQ(text(), "RG track");  // nothing loaded yet
    // A screen reader hears whose button it is and what it shows.
    EXPECT_EQ(panel->GainButton->accessibleName(), "Player ReplayGain: track");

    const std::string wav = MakeWav(dir / "t.wav"), flac = (dir / "t.flac").string();
    // The flac and metaflac tools must be on the path: they encode the WAV and write track gain,
    // track peak and album gain tags.
    const std::string command = "flac -s -o '" + flac + "' '" + wav + "' && metaflac '--set-tag=REPLAYGAIN_TRACK_GAIN=-6.54 dB' "
                                "--set-tag=REPLAYGAIN_TRACK_PEAK=0.5 '--set-tag=REPLAYGAIN_ALBUM_GAIN=-3.20 dB' '" + flac + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    engine->Open({flac}, false);
    Settle();
    // The track gain of -6.54 dB shows rounded to one decimal.
    EXPECT_EQ(text(), "-6.5 dB");
    EXPECT_EQ(panel->GainButton->accessibleName(), "Player ReplayGain: -6.5 dB");
    EXPECT_TRUE(hint().startsWith("ReplayGain: track gain -6.54 dB: -6.5 dB applied")) << hint().toStdString();
    panel->GainAlbumAction->trigger();
    EXPECT_EQ(text(), "-3.2 dB");
    // The album's gain with a preamp that would clip: held by the only peak stored, the track's.
    panel->PreampBox->setValue(12);
    EXPECT_EQ(player->ReplayGain().PreampDb, 12.0);
    // -3.2 + 12 = +8.8 dB would push the stored peak of 0.5 over full scale; 0.5 leaves about +6.0
    // dB of headroom, so the gain is held there.
    EXPECT_EQ(text(), "+6.0 dB");
    EXPECT_TRUE(hint().contains("preamp +12.0 dB, held to +6.0 dB by the stored peak 0.500")) << hint().toStdString();
    // Triggering the action turns clipping prevention off, and the full +8.8 dB shows.
    panel->PreventClippingAction->trigger();
    EXPECT_FALSE(player->ReplayGain().PreventClipping);
    EXPECT_EQ(text(), "+8.8 dB");

    // A file without tags gets the gain chosen for such files.
    engine->Open({wav}, false);
    Settle();
    // Without tags, the untagged gain applies, which is 0.0 dB until the box changes it.
    EXPECT_EQ(text(), "0.0 dB");
    panel->UntaggedBox->setValue(-4.5);
    EXPECT_EQ(player->ReplayGain().UntaggedDb, -4.5);
    EXPECT_EQ(text(), "-4.5 dB");
    EXPECT_TRUE(hint().contains("no ReplayGain tags")) << hint().toStdString();
    panel->GainOffAction->trigger();
    EXPECT_EQ(text(), "RG off");
    EXPECT_EQ(player->ReplayGain().Mode, TReplayGainMode::Off);

    // A choice set from outside (the remembered settings) shows in the menu, within its range.
    panel->SetReplayGain({TReplayGainMode::Album, 2.0, -30.0, true});
    EXPECT_TRUE(panel->GainAlbumAction->isChecked());
    EXPECT_TRUE(panel->PreventClippingAction->isChecked());
    EXPECT_EQ(panel->PreampBox->value(), 2.0);
    EXPECT_EQ(panel->UntaggedBox->value(), TReplayGainSettings::kLowestDb);
    EXPECT_EQ(player->ReplayGain(), panel->ReplayGain());
    // The system locale is restored so later tests do not inherit the C locale.
    QLocale::setDefault(QLocale::system());
}

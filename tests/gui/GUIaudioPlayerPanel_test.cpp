#include "support/TestWindows.h"
#include "engine/MainSoundEngineObject.h"
#include "gui/ChannelStrips.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "platform/Log.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

namespace {

namespace fs = std::filesystem;

// The player strip made by the mixer of a real engine without an audio device;
// the dialogs answer with a path the test chooses.
class PlayerPanelTest : public TEngineFixture {
protected:
    PlayerPanelTest() : TEngineFixture(true) {}
    void SetUp() override {
        dir = fs::temp_directory_path() / ("wavory-playerpanel-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        FileNameList = {};
        OnFileListChanged = [this] { ++listChanges; };
        savedOpen = TAudioPlayerPanel::OpenDialog;
        savedFolder = TAudioPlayerPanel::FolderDialog;
        TAudioPlayerPanel::OpenDialog = [this](QWidget*) { return dialogAnswer; };
        TAudioPlayerPanel::FolderDialog = [this](QWidget*) { return dialogAnswer; };
        TEngineFixture::SetUp();
        panel = dynamic_cast<TAudioPlayerPanel*>(engine->Mixer()->PlayerPanel);
        ASSERT_NE(panel, nullptr);
        ClearLogHistory();
    }
    void TearDown() override {
        TEngineFixture::TearDown();
        TAudioPlayerPanel::OpenDialog = savedOpen;
        TAudioPlayerPanel::FolderDialog = savedFolder;
        OnFileListChanged = nullptr;
        FileNameList = {};
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::string MakeWav(const fs::path& path, int rate = 44100, int channels = 2, int frames = 20 * 512) {
        std::vector<short> data(static_cast<std::size_t>(frames * channels));
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<short>((i * 37) % 20000 - 10000);
        WriteWav16(path.string(), rate, channels, data);
        return path.string();
    }
    bool LogHas(const std::string& line) const {
        const auto log = LogHistory();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    int ReadIndex() const { return engine->Mixer()->GetPlayerReadIndex(); }

    fs::path dir;
    QString dialogAnswer;
    int listChanges = 0;
    std::function<QString(QWidget*)> savedOpen, savedFolder;
    TAudioPlayerPanel* panel = nullptr;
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
    panel->LoadButton->click();

    EXPECT_EQ(FileNameList.Items, std::vector<std::string>{path});
    EXPECT_EQ(FileNameList.ItemIndex, 0);
    EXPECT_GE(listChanges, 1);
    EXPECT_FALSE(engine->PA_PlayListMode);
    EXPECT_EQ(engine->Filename, path);
    EXPECT_EQ(engine->LoadedFilename, path);
    EXPECT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_TRUE(engine->PA_PlayerStatus_PLAY);
    EXPECT_EQ(panel->StartButton->text(), "Pause");
    EXPECT_FALSE(panel->LoadButton->isEnabled());
    EXPECT_FALSE(panel->FolderButton->isEnabled());
    EXPECT_TRUE(panel->PrevButton->isHidden());  // a single file
    EXPECT_TRUE(panel->NextButton->isHidden());
    EXPECT_EQ(panel->BitsBox->text(), QString::number(SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    EXPECT_EQ(panel->SamplerateBox->text(), "22050");
    EXPECT_EQ(panel->ChannelsBox->text(), "Mono");

    engine->Mixer()->SetPlayerReadIndex(7);
    panel->StartButton->click();  // pause
    EXPECT_EQ(engine->PA_previousCommand(), 2);
    EXPECT_FALSE(engine->PA_PlayerStatus_PLAY);
    EXPECT_EQ(panel->StartButton->text(), "Start");
    EXPECT_TRUE(panel->LoadButton->isEnabled());
    EXPECT_EQ(ReadIndex(), 7);

    panel->StartButton->click();  // start again from the same place
    EXPECT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_EQ(ReadIndex(), 7);

    panel->StopButton->click();  // while playing: a pause
    EXPECT_EQ(engine->PA_previousCommand(), 2);
    EXPECT_EQ(ReadIndex(), 7);
    panel->StopButton->click();  // then a full stop, rewound
    EXPECT_EQ(engine->PA_previousCommand(), 3);
    EXPECT_EQ(ReadIndex(), 0);
    EXPECT_EQ(panel->StartButton->text(), "Start");
}

TEST_F(PlayerPanelTest, StartWithAMissingFileReportsErrorNumberMinus99) {
    const std::string missing = (dir / "gone.wav").string();
    FileNameList = {{missing}, 0};
    panel->StartButton->click();
    const std::vector<std::string> expected{
        "TAudioPlayerPanel.Start()  -  Error on FileExists()" + missing,
        "",
        "",
        "ButtonStartAndPauseClick :",
        "** An error occured while using the Portaudio Stream **",
        "     Error number:\t-99",
        std::string("     Error message:\t") + Pa_GetErrorText(-99),
    };
    EXPECT_EQ(LogHistory(), expected);
    EXPECT_EQ(panel->StartButton->text(), "An Error occured");
    EXPECT_EQ(engine->PA_previousCommand(), 3);
    EXPECT_FALSE(engine->PA_PlayerStatus_PLAY);
    EXPECT_TRUE(panel->LoadButton->isEnabled());

    // No entry chosen is a missing file too.
    ClearLogHistory();
    FileNameList = {};
    panel->StartButton->click();
    EXPECT_TRUE(LogHas("     Error number:\t-99"));
}

// A file that is there but cannot be decoded: the load's code in the error block,
// while the transport has been switched to playing.
TEST_F(PlayerPanelTest, FailedLoadShowsTheLoadersCode) {
    const fs::path bad = dir / "bad.wav";
    std::ofstream(bad) << "not a wave file";
    TSimpleAudioFile reference;
    const int expected = reference.LoadFile(bad.string(), 44100);
    ASSERT_NE(expected, 0);
    recorder.Messages.clear();

    dialogAnswer = QString::fromStdString(bad.string());
    panel->LoadButton->click();
    EXPECT_TRUE(LogHas("     Error number:\t" + std::to_string(expected)));
    EXPECT_EQ(panel->StartButton->text(), "An Error occured");
    EXPECT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_TRUE(engine->LoadedFilename.empty());

    panel->StartButton->click();  // pauses
    EXPECT_EQ(panel->StartButton->text(), "Start");
}

TEST_F(PlayerPanelTest, CancelledDialogsChangeNothing) {
    dialogAnswer.clear();
    panel->LoadButton->click();
    panel->FolderButton->click();
    EXPECT_TRUE(FileNameList.Items.empty());
    EXPECT_EQ(listChanges, 0);
    EXPECT_EQ(engine->PA_previousCommand(), 3);
    EXPECT_TRUE(LogHistory().empty());
}

TEST_F(PlayerPanelTest, FolderWithoutAudioFilesChangesNothing) {
    FileNameList = {{"/somewhere/kept.wav"}, 0};
    std::ofstream(dir / "notes.txt") << "x";
    std::ofstream(dir / "wav") << "x";
    fs::create_directories(dir / "sub");
    MakeWav(dir / "sub" / "inner.wav");
    dialogAnswer = QString::fromStdString(dir.string());
    panel->FolderButton->click();
    EXPECT_EQ(FileNameList.Items, std::vector<std::string>{"/somewhere/kept.wav"});
    EXPECT_EQ(listChanges, 0);
    EXPECT_FALSE(engine->PA_PlayListMode);
    EXPECT_EQ(engine->PA_previousCommand(), 3);
}

// A folder gives a play list sorted without regard to case, .mp3 and .wav only,
// and plays its first entry; previous on the first entry rewinds; next moves on.
TEST_F(PlayerPanelTest, FolderPlayListPreviousAndNext) {
    const std::string a = MakeWav(dir / "a.wav");
    const std::string b = MakeWav(dir / "B.WAV");
    const std::string c = (dir / "c.Mp3").string();
    std::ofstream(c) << "not decoded in this test";
    std::ofstream(dir / "d.txt") << "x";
    dialogAnswer = QString::fromStdString(dir.string());
    panel->FolderButton->click();

    const std::vector<std::string> expected{a, b, c};
    EXPECT_EQ(FileNameList.Items, expected);
    EXPECT_EQ(panel->FolderFiles, expected);
    EXPECT_EQ(FileNameList.ItemIndex, 0);
    EXPECT_TRUE(engine->PA_PlayListMode);
    EXPECT_EQ(engine->LoadedFilename, a);
    EXPECT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_FALSE(panel->PrevButton->isHidden());
    EXPECT_FALSE(panel->NextButton->isHidden());

    engine->Mixer()->SetPlayerReadIndex(9);
    panel->PrevButton->click();
    EXPECT_EQ(FileNameList.ItemIndex, 0);
    EXPECT_EQ(ReadIndex(), 0);  // rewound, still playing
    EXPECT_EQ(engine->PA_previousCommand(), 1);

    panel->NextButton->click();  // playing: the next file starts
    EXPECT_EQ(FileNameList.ItemIndex, 1);
    EXPECT_EQ(engine->LoadedFilename, b);
    EXPECT_EQ(engine->PA_previousCommand(), 1);

    panel->StartButton->click();  // pause; now next and previous only choose
    const int changes = listChanges;
    panel->NextButton->click();
    EXPECT_EQ(FileNameList.ItemIndex, 2);
    EXPECT_GT(listChanges, changes);
    EXPECT_EQ(engine->LoadedFilename, b);
    EXPECT_EQ(engine->PA_previousCommand(), 2);
    panel->NextButton->click();  // the last entry: nothing
    EXPECT_EQ(FileNameList.ItemIndex, 2);
    panel->PrevButton->click();
    EXPECT_EQ(FileNameList.ItemIndex, 1);
    EXPECT_EQ(engine->PA_previousCommand(), 2);
}

// The end of a file in play-list mode: the player stops the transport through the
// strip, moves the list on and posts UM_PLAYNEXT, which starts the next file.
TEST_F(PlayerPanelTest, EndOfTrackInAPlayListStartsTheNextFile) {
    const std::string a = MakeWav(dir / "1.wav");
    const std::string b = MakeWav(dir / "2.wav");
    dialogAnswer = QString::fromStdString(dir.string());
    panel->FolderButton->click();
    ASSERT_EQ(engine->LoadedFilename, a);

    engine->Mixer()->FilePlayer()->TrackEnded();
    EXPECT_EQ(engine->PA_previousCommand(), 3);
    EXPECT_EQ(panel->StartButton->text(), "Start");
    EXPECT_EQ(FileNameList.ItemIndex, 1);
    DispatchPostedMessages();  // UM_PLAYNEXT
    EXPECT_EQ(engine->LoadedFilename, b);
    EXPECT_EQ(engine->PA_previousCommand(), 1);
    EXPECT_EQ(panel->StartButton->text(), "Pause");

    // UM_PLAYNEXT acts as the start/pause button.
    PostWindowMessage(panel->StripHandle(), UM_PLAYNEXT);
    DispatchPostedMessages();
    EXPECT_EQ(engine->PA_previousCommand(), 2);
}

TEST_F(PlayerPanelTest, RepeatBoxSwitchesLoopMode) {
    panel->RepeatBox->click();
    EXPECT_TRUE(engine->PA_LoopPlayMode);
    panel->RepeatBox->click();
    EXPECT_FALSE(engine->PA_LoopPlayMode);
}

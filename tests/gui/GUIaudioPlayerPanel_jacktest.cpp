#include "support/TestWindows.h"
#include "engine/MainSoundEngineObject.h"
#include "gui/ChannelStrips.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "platform/SupportRoutines.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;

void MakeTone(const std::string& path, double seconds, double amplitude) {
    const int frames = static_cast<int>(44100 * seconds);
    std::vector<std::int16_t> data(static_cast<std::size_t>(2 * frames));
    for (int i = 0; i < frames; ++i)
        data[static_cast<std::size_t>(2 * i)] = data[static_cast<std::size_t>(2 * i + 1)] =
            static_cast<std::int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * 441.0 * i / 44100.0)));
    WriteWav16(path, 44100, 2, data);
}

}  // namespace

// A folder chosen in the player strip plays file after file on the real stream:
// the strip's meters follow the file's level, the second file follows the first,
// and the end of the last stops the transport.
TEST(PlayerStripOnJack, FolderPlaysThroughWithTheMetersFollowing) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("gui_jacktests"), nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);

    const fs::path dir = fs::temp_directory_path() / ("wavory-stripjack-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string first = (dir / "1.wav").string(), second = (dir / "2.wav").string();
    MakeTone(first, 0.8, 16384);  // -6.0 dB
    MakeTone(second, 0.8, 4096);  // -18.1 dB

    TMessageRecorder recorder;
    TTestStripHost host;
    {
        TBasicAudioEngine engine;
        host.CreateStrips(engine);
        engine.AfterConstruction();
        ASSERT_TRUE(engine.StreamObject()->PA_IsRunning());
        auto* panel = dynamic_cast<TAudioPlayerPanel*>(engine.Mixer()->FilePlayer()->GUIobject);
        ASSERT_NE(panel, nullptr);
        TCustomAudioObject* player = engine.Mixer()->FilePlayer();

        const auto saved = TAudioPlayerPanel::FolderDialog;
        TAudioPlayerPanel::FolderDialog = [&](QWidget*) { return QString::fromStdString(dir.string()); };
        panel->FolderButton->click();
        TAudioPlayerPanel::FolderDialog = saved;
        ASSERT_EQ(engine.LoadedFilename(), first);

        int highestFirst = -963, highestSecond = -963;
        bool secondStarted = false;
        std::chrono::steady_clock::time_point switched;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (std::chrono::steady_clock::now() < deadline) {
            DispatchPostedMessages();
            player->UpdateGUI();
            if (!secondStarted && engine.LoadedFilename() == second && engine.PA_previousCommand() == 1) {
                secondStarted = true;
                switched = std::chrono::steady_clock::now();
            }
            // The block that crosses from one file to the next carries both: the
            // second file's level counts once the meters have moved on from it.
            if (!secondStarted)
                highestFirst = std::max(highestFirst, panel->CurPeakL);
            else if (std::chrono::steady_clock::now() - switched > std::chrono::milliseconds(150) &&
                     engine.PA_previousCommand() == 1)
                highestSecond = std::max(highestSecond, panel->CurPeakL);
            if (secondStarted && engine.PA_previousCommand() == 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(secondStarted);
        EXPECT_NEAR(highestFirst, AmplitudeToTenthDB(16384, 16), 2);
        EXPECT_NEAR(highestSecond, AmplitudeToTenthDB(4096, 16), 2);
        EXPECT_EQ(engine.PA_previousCommand(), 3);
        EXPECT_FALSE(engine.PA_PlayerStatus_PLAY());
        EXPECT_EQ(panel->StartButton->text(), "Start");
        EXPECT_EQ(engine.PlayList().ItemIndex, 0);  // the list wraps to its start and stops
    }
    fs::remove_all(dir);
}

// The window's keys drive the transport as the player strip's buttons do.
#include "support/TestMainWindow.h"
#include "app/MainUnit.h"
#include "gui/GUIaudioOutputPanel.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"
#include "support/TestEngine.h"

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QApplication& KeysApp() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    return *new QApplication(argc, argv);
}

}  // namespace

TEST(KeyBindings, EachKeyDrivesTheTransportAsItsButtonDoes) {
    KeysApp();
    TMessageRecorder recorder;
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("folder");
    std::vector<std::string> folder;
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        folder.push_back(WriteWav16(dir.filePath(QString("folder/") + name).toStdString(), 44100, 2, 12 * 44100,
                                    [](std::int64_t f, int) { return static_cast<std::int16_t>(f % 2000); }));
    const std::string single =
        WriteWav16(dir.filePath("single.wav").toStdString(), 44100, 1, 44100, [](std::int64_t, int) { return 0; });
    const auto savedOpen = TAudioPlayerPanel::OpenDialog;
    const auto savedFolder = TAudioPlayerPanel::FolderDialog;
    TAudioPlayerPanel::OpenDialog = [&](QWidget*) { return QString::fromStdString(single); };
    TAudioPlayerPanel::FolderDialog = [&](QWidget*) { return dir.filePath("folder"); };

    auto window = std::make_unique<TTestMainWindow>();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // A Wayland compositor gives keyboard focus only to a window the user chose (and a
    // headless one has no keyboard at all): the keys still arrive as the platform sends them.
    if (!window->isActiveWindow()) QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(window->isActiveWindow());
    TBasicAudioEngine& engine = *window->Engine();
    // Focus where the arrows used to switch pages.
    window->PageControl1->tabBar()->setFocus();

    const struct Step {
        QKeyCombination key;
        int command;  // 1 playing, 2 paused, 3 stopped
        int entry;
        double seconds;
    } steps[] = {
        {Qt::CTRL | Qt::SHIFT | Qt::Key_O, 1, 0, 0},  // the folder plays
        {Qt::Key_Space, 2, 0, 0},
        {Qt::Key_Right, 2, 0, 5},
        {Qt::Key_Right, 2, 0, 10},
        {Qt::Key_Left, 2, 0, 5},
        {Qt::Key_Left, 2, 0, 0},
        {Qt::Key_Left, 2, 0, 0},  // not before the start
        {Qt::Key_PageDown, 2, 1, 0},  // paused: previous and next only choose
        {Qt::CTRL | Qt::Key_Right, 2, 2, 0},
        {Qt::Key_PageUp, 2, 1, 0},
        {Qt::CTRL | Qt::Key_Left, 2, 0, 0},
        {Qt::Key_Space, 1, 0, 0},
        {Qt::Key_MediaNext, 1, 1, 0},  // playing: the next file starts
        {Qt::Key_MediaPrevious, 1, 0, 0},
        {Qt::Key_MediaPause, 2, 0, 0},
        {Qt::Key_MediaPlay, 1, 0, 0},
        {Qt::Key_MediaTogglePlayPause, 2, 0, 0},
        {Qt::Key_MediaPlay, 1, 0, 0},
        {Qt::Key_MediaStop, 3, 0, 0},
        {Qt::CTRL | Qt::Key_O, 1, 0, 0},  // one file, playing
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(QKeySequence(s.key).toString().toStdString());
        // Media keys have no character: sent as the platform sends them, without text.
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), s.key.key(), char(0), s.key.keyboardModifiers());
        SettleEngine(engine);
        EXPECT_EQ(engine.PA_previousCommand(), s.command);
        EXPECT_EQ(engine.PlayList().ItemIndex, s.entry);
        EXPECT_EQ(engine.PositionFrames(), static_cast<std::int64_t>(s.seconds * 44100));
        EXPECT_EQ(window->PageControl1->currentIndex(), 0);
    }
    EXPECT_EQ(engine.PlayList().Items, std::vector<std::string>{single});
    EXPECT_FALSE(engine.PA_PlayListMode());

    // A focused fader keeps its own arrows and page keys; modified ones still drive the player.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    SettleEngine(engine);
    ASSERT_EQ(engine.PA_previousCommand(), 2);
    TAudioOutputGUI* output = nullptr;
    for (auto& o : engine.Mixer()->AudioObjects.Items)
        if (o->ObjectType == otStereoOutput) output = dynamic_cast<TAudioOutputGUI*>(o->GUIobject);
    ASSERT_NE(output, nullptr);
    output->VolumeSlider->setFocus();
    const std::int64_t place = engine.PositionFrames();
    QTest::keyClick(output->VolumeSlider, Qt::Key_Left);
    QTest::keyClick(output->VolumeSlider, Qt::Key_PageDown);
    SettleEngine(engine);
    EXPECT_EQ(output->VolumeSlider->value(), TAudioOutputGUI::kFaderMax - 5 - 60);
    EXPECT_DOUBLE_EQ(output->VolumeDB(), -6.5);
    EXPECT_EQ(engine.PositionFrames(), place);
    QTest::keyClick(output->VolumeSlider, Qt::Key_Space);
    SettleEngine(engine);
    EXPECT_EQ(engine.PA_previousCommand(), 1);

    // The keys are named where the user looks for them.
    auto* panel = dynamic_cast<TAudioPlayerPanel*>(engine.Mixer()->FilePlayer()->GUIobject);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->StartButton->toolTip(), "Start or pause playing (Space)");
    EXPECT_EQ(panel->LoadButton->toolTip(), "Load File from Disk (Ctrl+O)");
    EXPECT_EQ(panel->FolderButton->toolTip(), "Select whole Folder and autoplay all Audio Files (Ctrl+Shift+O)");
    EXPECT_EQ(panel->NextButton->toolTip(), "Go to next Audio File (PgDown, Ctrl+Right)");
    EXPECT_EQ(window->ButtonClose->toolTip(), "Close (Ctrl+Q)");

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->Engine(), nullptr);  // closed as the Close button closes it

    window.reset();
    DispatchPostedMessages();
    TAudioPlayerPanel::OpenDialog = savedOpen;
    TAudioPlayerPanel::FolderDialog = savedFolder;
}

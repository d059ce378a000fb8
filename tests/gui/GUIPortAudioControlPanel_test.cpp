/*
 * Tests the PortAudio control panel column against a real engine that has no device, so its stream
 * never runs and each test writes the stream's clock and load itself. The tests cover the panel's
 * fixed layout, the time and CPU boxes it fills on each refresh, the two thread lights, the single
 * interface selector it creates and frees, and the window messages it handles. Tests drive the
 * panel in two ways: they call its handlers directly, or they post messages to its handle and then
 * dispatch them. The fixture builds a fresh engine for every test and, before destroying it,
 * clears any strip pointers the test wrote into the mixer.
 */
#include "gui/GUIPortAudioControlPanel.h"

#include "engine/MainSoundEngineObject.h"
#include "gui/GUIaudioBasicPanel.h"
#include "threads/WaveRecorder.h"
#include "platform/Log.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"
#include "support/TestWindows.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A strip with no window and no meters that only counts StreamRestarted calls, so a test can see
// which strips the panel refreshed after a stream switch.
class TCountingStrip : public TAudioObjectStrip {
public:
    TWindowHandle StripHandle() const override { return 0; }
    void SetLevels(int, int, int, int) override {}
    void StreamRestarted() override { ++Restarts; }
    int Restarts = 0;
};

// A real engine without a device (no sound server): the stream never runs, so the
// test sets the stream's clock and load itself.
class ControlPanel : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        // Messages left over from an earlier test are dispatched before the new engine exists, so
        // they are not handled against this test's engine.
        DispatchPostedMessages();
        engine = std::make_unique<TBasicAudioEngine>();
        // The recorder and log are emptied after the engine is built, so checks only see what the
        // test body causes.
        recorder.Messages.clear();
        ClearLogHistory();
    }
    void TearDown() override {
        // Strips that tests hook into mixer objects are locals of the test body and are already
        // destroyed here; clearing each GUIobject leaves the engine no pointer to them while it is
        // torn down.
        if (TDSPAudioMixer* mixer = engine->Mixer())
            for (auto& o : mixer->AudioObjects.Items) o->GUIobject = nullptr;
        engine.reset();
    }
    TMessageRecorder recorder;
    std::unique_ptr<TBasicAudioEngine> engine;
};

TEST_F(ControlPanel, BuildsItsColumn) {
    TPortAudioControlPanel panel(*engine);
    EXPECT_EQ(panel.size(), QSize(66, 406));
    EXPECT_EQ(TPortAudioControlPanel::ColorOf(&panel), QColor(130, 130, 136));
    struct Row {
        QLabel* label;
        const char* text;
        QPoint at;
        bool valueBox;
        bool bold;
    } rows[] = {
        {panel.PortaudioLabel, "Portaudio", {4, 3}, false, true},
        {panel.EngineLabel, "Engine", {4, 16}, false, true},
        {panel.PATimeLabel, "PA Time", {4, 35}, false, false},
        {panel.CPULabel, "CPU %", {4, 81}, false, false},
        {panel.CpuBox, "- %", {4, 96}, true, false},
        {panel.TimeBox, "00:00:00", {4, 50}, true, false},
        {panel.PAThreadLabel, "PA Thread", {4, 129}, false, false},
        {panel.RecThreadLabel, "Rec Thread", {4, 156}, false, false},
        {panel.InterfaceLabel, "Interface", {4, 194}, false, true},
    };
    // Each row is checked for its text, position, centring, boldness and point size; value boxes
    // are also checked for their height and grey background.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.label->text(), r.text);
        // The described box, 58 wide; a caption the font draws wider grows about the box's
        // middle, within the panel.
        const QRect box = r.label->geometry();
        EXPECT_EQ(box.y(), r.at.y());
        const QFontMetricsF fm(r.label->font(), r.label);
        // A caption fits when the wider of its advance and its tight ink width, plus 2 px, is at
        // most 58; the label then sits exactly at its described place. Otherwise it may be wider
        // but must stay inside the panel, with its centre within 1 px of x 4 + 29 = 33.
        if (std::max(fm.horizontalAdvance(r.text), fm.tightBoundingRect(r.text).width()) + 2 <= 58) {
            EXPECT_EQ(box.topLeft(), r.at);
            EXPECT_EQ(box.width(), 58);
        } else {
            EXPECT_GE(box.left(), 0);
            EXPECT_LE(box.right(), panel.width() - 1);
            EXPECT_GT(box.width(), 58);
            EXPECT_LE(std::abs(box.center().x() - (r.at.x() + 29)), 1);
        }
        EXPECT_EQ(r.label->alignment(), Qt::AlignCenter);
        EXPECT_EQ(r.label->font().bold(), r.bold);
        // Value boxes use a 9 point font and captions an 8 point one.
        EXPECT_EQ(r.label->font().pointSize(), r.valueBox ? 9 : 8);
        if (r.valueBox) {
            EXPECT_EQ(r.label->height(), 21);
            EXPECT_EQ(TPortAudioControlPanel::ColorOf(r.label), QColor(160, 160, 160));
        }
    }
    EXPECT_EQ(panel.HostBox->pos(), QPoint(4, 210));
    // The engine's stream object is on PortAudio's default host interface.
    EXPECT_EQ(panel.HostBox->text().toStdString(), ShortHostAPIName(engine->AudioIO()->GetHostAPIName(engine->AudioIO()->PA_HostAPI)));
    EXPECT_EQ(panel.ConfigureButton->text(), "Configure");
    EXPECT_EQ(panel.ConfigureButton->geometry(), QRect(3, 236, 60, 21));
    EXPECT_EQ(panel.ConfigureButton->toolTip(), "Show / hide the config dialog");
    EXPECT_EQ(panel.RecThreadLight->geometry(), QRect(4, 172, 58, 4));
    EXPECT_EQ(panel.PAThreadLight->geometry(), QRect(4, 144, 58, 4));
    // The refresh timer runs every 100 ms and is already started when construction ends.
    EXPECT_EQ(panel.RefreshTimer->interval(), 100);
    EXPECT_TRUE(panel.RefreshTimer->isActive());
    // No selector exists until Configure is first clicked.
    EXPECT_TRUE(panel.Selector.isNull());
}

TEST_F(ControlPanel, TimeAndLoadBoxesFollowTheEngineState) {
    TPortAudioControlPanel panel(*engine);
    struct Case {
        bool active;
        std::int32_t seconds;
        double load;
        const char* time;
        const char* cpu;
    } cases[] = {
        {false, 3725, 0.1234, "- - -", "- %"},
        {true, 3725, 0.1234, "1:02:05", "12,3 %"},
        {true, 59, 0.0, "0:00:59", "0,0 %"},
        {true, 86400, 1.0, "24:00:00", "100,0 %"},
        {false, 59, 0.5, "- - -", "- %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // Audio off and on again, as the interface selector's commands switch it.
        if (c.active)
            engine->Supervisor()->StreamReopened();
        else
            engine->Supervisor()->SettingsEditStarted();
        engine->AudioIO()->StreamTime = c.seconds;
        engine->AudioIO()->CpuLoad = c.load;
        // The timer handler is called directly, so the test does not wait 100 ms. For example,
        // 3725 s is 1 h 2 min 5 s and shows as "1:02:05", and a load of 0.1234 shows as "12,3 %".
        // While audio is off, both boxes show dashes whatever the clock and load say.
        panel.RefreshTimerTimer();
        EXPECT_EQ(panel.TimeBox->text(), c.time);
        EXPECT_EQ(panel.CpuBox->text(), c.cpu);
    }
}

TEST_F(ControlPanel, RecThreadLightBlinksOnTheHeartbeat) {
    TPortAudioControlPanel panel(*engine);
    const QColor panelColor(130, 130, 136), yellow(255, 255, 0);
    const QColor initial = TPortAudioControlPanel::ColorOf(panel.RecThreadLight);
    const QColor paLight = TPortAudioControlPanel::ColorOf(panel.PAThreadLight);
    // The light must start in a colour other than the panel's, or the first beat would cause no
    // visible change.
    ASSERT_NE(initial, panelColor);
    std::vector<QColor> seen;
    for (int i = 0; i < 5; ++i) {
        PostWindowMessage(panel.Handle(), UM_REC_ALIVE);
        DispatchPostedMessages();
        seen.push_back(TPortAudioControlPanel::ColorOf(panel.RecThreadLight));
    }
    // Each UM_REC_ALIVE flips the record light between the panel colour and yellow, starting with
    // the panel colour; the PA thread light does not change.
    EXPECT_EQ(seen, (std::vector<QColor>{panelColor, yellow, panelColor, yellow, panelColor}));
    EXPECT_EQ(TPortAudioControlPanel::ColorOf(panel.PAThreadLight), paLight);
}

TEST_F(ControlPanel, RecordingThreadHeartbeatReachesThePanel) {
    TPortAudioControlPanel panel(*engine);
    // The alive window is set before AfterConstruction starts the recording thread, so the thread
    // posts its beats to the panel from the start.
    engine->RecordThread()->SetAliveWindow(panel.Handle());
    engine->AfterConstruction();
    // 48 cycles of 10 ms: wait up to 3 s for the first beat.
    const QColor initial = TPortAudioControlPanel::ColorOf(panel.RecThreadLight);
    // The test polls up to 300 times, 10 ms apart, dispatching messages each time, and stops as
    // soon as a beat changes the light.
    for (int i = 0; i < 300 && TPortAudioControlPanel::ColorOf(panel.RecThreadLight) == initial; ++i) {
        QThread::msleep(10);
        DispatchPostedMessages();
    }
    EXPECT_EQ(TPortAudioControlPanel::ColorOf(panel.RecThreadLight), QColor(130, 130, 136));
    // The thread stops posting to the panel's handle before the panel is destroyed.
    engine->RecordThread()->SetAliveWindow(0);
}

TEST_F(ControlPanel, ConfigureShowsAndHidesOneSelectorOverTheParent) {
    QWidget column;
    column.resize(400, 408);
    // The panel is a child of column; the test deletes it itself further down, to check that the
    // selector goes with it.
    auto* panel = new TPortAudioControlPanel(*engine, &column);
    panel->ConfigureButtonClick();
    // A QPointer turns null when its selector is deleted, which is how the end of the test sees
    // that the panel freed it.
    QPointer<TPortaudioAPIselector> first = panel->Selector;
    ASSERT_FALSE(first.isNull());
    // The selector is placed on the panel's parent at (2, 2), not inside the 66 px panel.
    EXPECT_EQ(first->parentWidget(), &column);
    EXPECT_EQ(first->pos(), QPoint(2, 2));
    EXPECT_FALSE(first->isHidden());
    // The selector's notifications go to the panel's handle, where the UM_APISELECTOR test picks
    // them up.
    EXPECT_EQ(first->NotifyHandle, panel->Handle());

    // Further clicks only hide and show the same selector, and only one selector is ever created.
    panel->ConfigureButtonClick();
    EXPECT_TRUE(first->isHidden());
    panel->ConfigureButtonClick();
    EXPECT_FALSE(first->isHidden());
    EXPECT_EQ(panel->Selector, first);
    EXPECT_EQ(column.findChildren<TPortaudioAPIselector*>().size(), 1);

    // The panel frees its selector, wherever the selector sits.
    delete panel;
    EXPECT_TRUE(first.isNull());
}

TEST_F(ControlPanel, SelectorNotificationsSwitchTheEngineAndRefreshTheStrips) {
    TPortAudioControlPanel panel(*engine);
    TCountingStrip input, output;
    for (auto& o : engine->Mixer()->AudioObjects.Items) {
        if (o->ObjectType == otStereoInput) o->GUIobject = &input;
        if (o->ObjectType == otStereoOutput) o->GUIobject = &output;
    }
    // "---" is a marker: it shows whether a notification rewrote the host box.
    panel.HostBox->setText("---");
    auto post = [&](std::intptr_t first, std::intptr_t second) {
        PostWindowMessage(panel.Handle(), UM_APISELECTOR, first, second);
        DispatchPostedMessages();
    };

    // The pairs (1, 0), (2, 0) and (0, 0) leave audio off, restart no strip and leave the host box
    // unchanged.
    post(1, 0);
    post(2, 0);
    EXPECT_FALSE(engine->PAactive());
    post(0, 0);
    EXPECT_FALSE(engine->PAactive());
    EXPECT_EQ(input.Restarts + output.Restarts, 0);
    EXPECT_EQ(panel.HostBox->text(), "---");
    panel.RefreshTimerTimer();
    EXPECT_EQ(panel.TimeBox->text(), "- - -");

    // The pair (2, 1) turns the stream on, restarts each stereo strip once, and writes the short
    // host name into the box.
    post(2, 1);
    EXPECT_TRUE(engine->PAactive());
    EXPECT_EQ(input.Restarts, 1);
    EXPECT_EQ(output.Restarts, 1);
    EXPECT_EQ(panel.HostBox->text().toStdString(), ShortHostAPIName(engine->AudioIO()->GetHostAPIName(engine->AudioIO()->PA_HostAPI)));
    // 61 s shows as "0:01:01".
    engine->AudioIO()->StreamTime = 61;
    panel.RefreshTimerTimer();
    EXPECT_EQ(panel.TimeBox->text(), "0:01:01");
}

TEST_F(ControlPanel, ARecordingEndsWithItsStripsButtonWhetherStoppedOrEndedByItself) {
    TPortAudioControlPanel panel(*engine);
    TBasicAudioLevelGUI strip;
    TDSPAudioMixer* mixer = engine->Mixer();
    int index = -1;
    // The index of the last file player is kept, because UM_REC_STOPPED names its object by mixer
    // index.
    for (int i = 0; i < mixer->AudioObjects.Count(); ++i)
        if (mixer->AudioObjects[i]->ObjectType == otFilePlayer) index = i;
    ASSERT_GE(index, 0);
    TCustomAudioObject* player = mixer->AudioObjects[index];
    // The strip and the object point at each other, and the engine is set so the record button's
    // posts reach the mixer.
    player->GUIobject = &strip;
    strip.relatedDSPobject = player;
    strip.Engine = engine.get();

    // Pressed and released by the user: the pass stops feeding the recorder at once.
    strip.RecordButton->setChecked(true);
    DispatchPostedMessages();
    EXPECT_TRUE(player->Recording);
    strip.RecordButton->setChecked(false);
    DispatchPostedMessages();
    EXPECT_FALSE(player->Recording);

    // Ended by itself (a full disk): the recording thread names the object and the session.
    strip.RecordButton->setChecked(true);
    DispatchPostedMessages();
    ASSERT_TRUE(player->Recording);
    const auto session = static_cast<std::intptr_t>(player->Recorder->Session());
    PostWindowMessage(panel.Handle(), UM_REC_STOPPED, index, session + 1);  // a later recording: it goes on
    DispatchPostedMessages();
    EXPECT_TRUE(player->Recording);
    EXPECT_TRUE(strip.RecordButton->isChecked());
    // A matching session stops the recording and unchecks the button. RecordActive then reads
    // true, because it is the inverse of the button's checked state.
    PostWindowMessage(panel.Handle(), UM_REC_STOPPED, index, session);
    DispatchPostedMessages();
    EXPECT_FALSE(player->Recording);
    EXPECT_FALSE(strip.RecordButton->isChecked());
    EXPECT_TRUE(strip.RecordActive());
    // Index 99 names no mixer object; the test only requires that dispatching it does nothing
    // harmful.
    PostWindowMessage(panel.Handle(), UM_REC_STOPPED, 99, 0);  // no such object: nothing
    DispatchPostedMessages();
}

TEST_F(ControlPanel, DeviceReportListsVersionHostsAndTheSelection) {
    // The report is written to the log, and the lines are read back from the log history.
    TPortAudioControlPanel::WriteDeviceReport(engine->AudioIO());
    const std::vector<std::string> lines = LogHistory();
    // The fixed part runs from the version lines to the selected host line, plus a final blank
    // line, which makes 11 lines.
    ASSERT_GE(lines.size(), 11u);
    // rfind with position 0 returns 0 only when the line starts with the given prefix.
    EXPECT_EQ(lines[0].rfind("PA version int:   ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("PA version text:   \r\n", 0), 0u);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Host API count (ok if positive): " + std::to_string(engine->AudioIO()->PA_HostAPIcount()));
    EXPECT_EQ(lines[4], "----------------------------------");
    EXPECT_EQ(lines[5].rfind("  Host API 0:  ", 0), 0u);
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "Selected Portaudio API and Devices :");
    EXPECT_EQ(lines[8], "------------------------------------");
    EXPECT_EQ(lines[9], "  Host API   :  " + std::to_string(engine->AudioIO()->PA_HostAPI) + " = " +
                            engine->AudioIO()->GetHostAPIName(engine->AudioIO()->PA_HostAPI));
    // A host interface without devices gets no device lines.
    if (engine->AudioIO()->GetHostAPIDeviceCount(engine->AudioIO()->PA_HostAPI) < 1) {
        // With no devices, nothing falls between the selected host line and the final blank.
        EXPECT_EQ(lines.size(), 11u);
    }
    EXPECT_EQ(lines.back(), "");
}

}  // namespace

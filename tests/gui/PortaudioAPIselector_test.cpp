/*
 * Tests the audio settings selector against a PortAudio object that finds no device. A recorder
 * widget is the selector's parent and collects its UM_APISELECTOR notifications; Take dispatches
 * the posted ones and hands them over in arrival order. Each test builds a selector on a fresh io
 * object with empty shown messages and log history. It then drives the selector through
 * EditButtonClick and the activated signals of its lists. Whether the user is editing shows in the
 * lists being enabled and the labels being bold.
 */
#include "gui/PortaudioAPIselector.h"

#include "device/PortaudioIOobject.h"
#include "platform/Log.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"
#include "support/TestWindows.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// A parent that records the selector's notifications in arrival order.
class TNotificationRecorder : public QWidget, public TMessageWindow {
public:
    // Only the selector's notification is kept, as a (wParam, lParam) pair, so a test can compare
    // a whole sequence such as {1, 0} then {2, 0}.
    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override {
        if (msg == UM_APISELECTOR) Received.emplace_back(wParam, lParam);
    }
    std::vector<std::pair<std::intptr_t, std::intptr_t>> Take() {
        // Posted messages reach HandleMessage only when dispatched; std::exchange then leaves
        // Received empty, so each call returns just what arrived since the previous one.
        DispatchPostedMessages();
        return std::exchange(Received, {});
    }
    std::vector<std::pair<std::intptr_t, std::intptr_t>> Received;
};

using Notifications = std::vector<std::pair<std::intptr_t, std::intptr_t>>;

// LabelsBold and LabelsPlain are not opposites: labels that are partly bold fail both.
bool LabelsBold(const TPortaudioAPIselector& s) {
    return s.HostLabel->font().bold() && s.InputLabel->font().bold() && s.OutputLabel->font().bold();
}
bool LabelsPlain(const TPortaudioAPIselector& s) {
    return !s.HostLabel->font().bold() && !s.InputLabel->font().bold() && !s.OutputLabel->font().bold();
}
// As with the labels, lists that are partly enabled fail both ListsEnabled and ListsDisabled.
bool ListsEnabled(const TPortaudioAPIselector& s) {
    return s.HostList->isEnabled() && s.InputList->isEnabled() && s.OutputList->isEnabled();
}
bool ListsDisabled(const TPortaudioAPIselector& s) {
    return !s.HostList->isEnabled() && !s.InputList->isEnabled() && !s.OutputList->isEnabled();
}

// Without a sound server no host interface has a device: the stream never runs.
class SelectorWithoutDevices : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        // Flushes messages left over from an earlier test, so that Take sees only this test's
        // notifications.
        DispatchPostedMessages();
        owner = std::make_unique<TNotificationRecorder>();
        parent = owner.get();
        io = std::make_unique<TPortaudioIO>(PortaudioCallback);
        recorder.Messages.clear();
        ClearLogHistory();
    }
    TMessageRecorder recorder;
    std::unique_ptr<TPortaudioIO> io;
    std::unique_ptr<TNotificationRecorder> owner;
    TNotificationRecorder* parent = nullptr;
};

TEST_F(SelectorWithoutDevices, StartsIdleWithHostListFilledAndNoHandlerRun) {
    ASSERT_FALSE(io->PA_IsRunning());
    TPortaudioAPIselector selector(io.get(), false, 2, 2, parent);

    EXPECT_EQ(selector.NotifyHandle, parent->Handle());
    // Construction alone posts exactly one notification, {0, 0}.
    EXPECT_EQ(parent->Take(), (Notifications{{0, 0}}));
    EXPECT_TRUE(selector.isHidden());
    EXPECT_EQ(selector.geometry(), QRect(2, 2, 250, 212));
    EXPECT_EQ(selector.EditButton->text(), "Edit Audio Settings");
    EXPECT_EQ(selector.EditButton->geometry(), QRect(8, 8, 234, 26));
    EXPECT_EQ(selector.HostLabel->text(), "Audio Interface (API)");
    EXPECT_EQ(selector.InputLabel->text(), "Input");
    EXPECT_EQ(selector.OutputLabel->text(), "Output");
    EXPECT_EQ(selector.PanelColor(), QColor(192, 192, 192));
    EXPECT_TRUE(ListsDisabled(selector));
    EXPECT_TRUE(LabelsPlain(selector));

    ASSERT_EQ(selector.HostList->count(), io->PA_HostAPIcount());
    QStringList hosts;
    for (int i = 0; i < selector.HostList->count(); ++i) hosts << selector.HostList->itemText(i);
    EXPECT_TRUE(hosts.contains("ALSA")) << hosts.join(", ").toStdString();
    // The list position is compared directly with the io object's host index, so the two must
    // coincide.
    EXPECT_EQ(selector.HostList->currentIndex(), io->PA_HostAPI);
    // Filling the lists is not a choice of the user: no device report was written.
    EXPECT_TRUE(LogHistory().empty());

    // The third and fourth arguments are top then left: 5, 7 puts the widget at x 7, y 5.
    TPortaudioAPIselector visible(io.get(), true, 5, 7, parent);
    EXPECT_FALSE(visible.isHidden());
    EXPECT_EQ(visible.pos(), QPoint(7, 5));
}

// The format of recordings is chosen here as well, at any time: no stream stops for it.
TEST_F(SelectorWithoutDevices, TheTakeFormatIsChosenAtAnyTime) {
    TPortaudioAPIselector selector(io.get(), false, 2, 2, parent);
    std::vector<TTakeFormat> chosen;
    selector.OnTakeFormat = [&](TTakeFormat format) { chosen.push_back(format); };
    EXPECT_EQ(selector.TakeFormatLabel->text(), "Recordings");
    ASSERT_EQ(selector.TakeFormatList->count(), 3);
    EXPECT_EQ(selector.TakeFormatList->currentText(), "16-bit WAV (dithered)");
    EXPECT_TRUE(ListsDisabled(selector));
    EXPECT_TRUE(selector.TakeFormatList->isEnabled());
    parent->Take();
    // In Qt, setCurrentIndex does not emit activated, so the test emits it to stand for the user's
    // pick. Indices 2, 1, 0 give Float32, Int24, Int16 in that order.
    for (int i : {2, 1, 0}) {
        selector.TakeFormatList->setCurrentIndex(i);
        emit selector.TakeFormatList->activated(i);
    }
    EXPECT_EQ(chosen, (std::vector<TTakeFormat>{TTakeFormat::Float32, TTakeFormat::Int24, TTakeFormat::Int16}));
    EXPECT_TRUE(parent->Take().empty());  // nothing told to the engine's panel
    // ShowTakeFormat only moves the list and does not call OnTakeFormat.
    selector.ShowTakeFormat(TTakeFormat::Int24);
    EXPECT_EQ(selector.TakeFormatList->currentText(), "24-bit WAV");
    EXPECT_EQ(chosen.size(), 3u);  // showing is not choosing
}

// A stream that failed at program start must still let the user reach the lists.
TEST_F(SelectorWithoutDevices, FailedStartShowsTheErrorAndLeavesTheUserEditing) {
    TPortaudioAPIselector selector(io.get(), false, 2, 2, parent);
    parent->Take();

    recorder.Messages.clear();
    // The stream is not running, so the click reports the failed opening once and enters editing.
    // The parent receives {1, 0} and then {2, 0}.
    selector.EditButtonClick();
    // Told once, in plain words, by the opening that failed.
    const std::vector<std::string> told{"There is no audio output device: Wavory cannot play sound."};
    EXPECT_EQ(recorder.Messages, told);
    EXPECT_EQ(parent->Take(), (Notifications{{1, 0}, {2, 0}}));
    EXPECT_EQ(selector.EditButton->text(), "Activate new Settings");
    EXPECT_TRUE(ListsEnabled(selector));
    EXPECT_TRUE(LabelsBold(selector));
    EXPECT_NE(selector.PanelColor(), QColor(192, 192, 192));

    // Retrying with the same choice fails again and changes nothing.
    recorder.Messages.clear();
    // Now in editing, the click tries to activate the same choice. It shows the same single
    // message, posts nothing and stays in editing.
    selector.EditButtonClick();
    EXPECT_EQ(recorder.Messages, told);
    EXPECT_TRUE(parent->Take().empty());
    EXPECT_TRUE(selector.Editing());
    EXPECT_EQ(selector.EditButton->text(), "Activate new Settings");
    EXPECT_TRUE(ListsEnabled(selector));
    EXPECT_FALSE(io->PA_IsRunning());
}

TEST_F(SelectorWithoutDevices, HostWithoutDevicesIsRefusedAndThePreviousHostChosenAgain) {
    TPortaudioAPIselector selector(io.get(), false, 2, 2, parent);
    // Enters editing first, so the host list is enabled when the choice arrives.
    selector.EditButtonClick();
    recorder.Messages.clear();
    const int previous = io->PA_HostAPI;
    int empty = -1;
    // Any other host reporting zero or fewer devices will do; the last one found is used.
    for (int h = 0; h < io->PA_HostAPIcount(); ++h)
        if (h != previous && io->GetHostAPIDeviceCount(h) <= 0) empty = h;
    if (empty < 0) GTEST_SKIP() << "every other host interface has devices here";

    selector.HostList->setCurrentIndex(empty);
    // Emitted by hand as a user pick, since setCurrentIndex alone would not reach the selector's
    // handler.
    emit selector.HostList->activated(empty);

    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(recorder.Messages[0],
              "The audio interface \"" + io->GetHostAPIName(empty) + "\" has no devices.");
    // After the refusal, both the list and the io object are back on the previous host.
    EXPECT_EQ(selector.HostList->currentIndex(), previous);
    EXPECT_EQ(io->PA_HostAPI, previous);
    EXPECT_TRUE(LogHistory().empty());
}

}  // namespace

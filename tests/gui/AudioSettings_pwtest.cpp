// The audio settings on PipeWire reached directly: the server's devices fill the
// lists, a device plugged in or taken away while the panel is open shows at once,
// and activating another device leaves the GUI thread free while it opens.
#include "engine/MainSoundEngineObject.h"
#include "gui/GUIPortAudioControlPanel.h"
#include "support/SoundServers.h"
#include "support/TestAudio.h"
#include "support/TestWindows.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs the Qt event loop and the posted-message queue in short passes until done returns true or
// limit elapses, sleeping 5 ms between passes; done is checked once more after the deadline, so a
// condition met in the last pass still counts.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        DispatchPostedMessages();
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// Texts of all entries in list order, for comparing and searching the lists.
QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// activated is emitted explicitly because setCurrentIndex alone does not emit it.
void Choose(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    emit list->activated(index);
}

}  // namespace

TEST(AudioSettingsOnPipeWire, TheServersDevicesAreListedAsTheyComeAndGoAndAnotherOpensOffTheGuiThread) {
    // Runs only inside the session that tests/pipewire-session.sh sets up.
    if (!InPipeWireSession()) GTEST_SKIP() << "needs tests/pipewire-session.sh";
    EnsureApp();
    DispatchPostedMessages();
    TMessageRecorder recorder;
    // The stream is opened after the PipeWire backend is chosen, and only woken once the panel
    // exists and the generator is unmuted.
    TBasicAudioEngine engine(TBasicAudioEngine::TStreamStart::Later);
    engine.ChooseBackend(TBackendKind::PipeWire);
    engine.OpenStream();
    QWidget column;
    column.resize(400, 408);
    auto* panel = new TPortAudioControlPanel(engine, &column);
    engine.AfterConstruction();
    for (auto& o : engine.Mixer()->AudioObjects.Items)
        if (o->ObjectType == otWaveformGenerator) o->SetMuted(false);
    engine.WakeStream();
    // Waits up to 3 s for the backend stream to run before any GUI check.
    ASSERT_TRUE(PumpUntil([&] { return engine.BackendStream()->Running(); }, 3s));
    EXPECT_EQ(panel->HostBox->text(), "PipeWire");

    panel->ConfigureButtonClick();
    TPortaudioAPIselector* s = panel->Selector;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Items(s->HostList), (QStringList{"PipeWire", "JACK", "PortAudio"}));
    EXPECT_EQ(s->HostList->currentText(), "PipeWire");
    // The device lists fill as the server reports its nodes, so the test pumps until testsink2
    // appears; the failure message shows what the list held.
    ASSERT_TRUE(PumpUntil([&] { return Items(s->OutputList).contains("testsink2"); }, 3s))
        << Items(s->OutputList).join(", ").toStdString();
    EXPECT_EQ(Items(s->OutputList).front(), "default");
    EXPECT_TRUE(Items(s->OutputList).contains("testsink"));
    // Sources, and what any sink plays: the input strip and the analysers can take it.
    for (const char* input : {"testsource", "testsink.monitor", "testsink2.monitor", "@DEFAULT_MONITOR@"})
        EXPECT_TRUE(Items(s->InputList).contains(input)) << input << ": " << Items(s->InputList).join(", ").toStdString();

    s->EditButtonClick();
    DispatchPostedMessages();
    EXPECT_TRUE(s->Editing());
    EXPECT_FALSE(engine.PAactive());
    // Creates a null audio sink named usbsink with pw-cli; object.linger keeps the node after
    // pw-cli exits, so it lasts until destroyed below.
    const std::string plug = "pw-cli create-node adapter '{ factory.name = support.null-audio-sink node.name = usbsink "
                             "media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true }' >/dev/null";
    ASSERT_EQ(std::system(plug.c_str()), 0);
    EXPECT_TRUE(PumpUntil([&] { return Items(s->OutputList).contains("usbsink"); }, 3s))
        << Items(s->OutputList).join(", ").toStdString();

    Choose(s->OutputList, static_cast<int>(Items(s->OutputList).indexOf("testsink2")));
    QElapsedTimer activate;
    activate.start();
    // Activating must return within 50 ms, with the selector reporting Opening and its button
    // disabled until the worker finishes.
    s->EditButtonClick();
    EXPECT_LT(activate.elapsed(), 50);  // the open runs on the stream's worker
    EXPECT_TRUE(s->Opening());
    EXPECT_FALSE(s->EditButton->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !s->Opening(); }, 3s));
    EXPECT_FALSE(s->Editing());
    EXPECT_TRUE(engine.PAactive());
    EXPECT_TRUE(PumpUntil([&] { return engine.BackendStream()->Backend().LinkedOutput() == "testsink2"; }, 3s))
        << engine.BackendStream()->Backend().LinkedOutput();
    const auto captured = CapturePipeWireSink("testsink2", 1.0);
    ASSERT_GE(captured.size(), 2u);
    EXPECT_NEAR(MedianToneAmplitude(AfterLeadingSilence(captured[0]), 997, PipeWireSessionRate()), 0.125, 0.005);

    const auto usb = PipeWireNodes("usbsink");
    ASSERT_EQ(usb.size(), 1u);
    // Removes the sink by the node id found under its name; the open panel must then drop usbsink
    // from its list.
    ASSERT_EQ(std::system(("pw-cli destroy " + std::to_string(usb[0].Id) + " >/dev/null").c_str()), 0);
    EXPECT_TRUE(PumpUntil([&] { return !Items(s->OutputList).contains("usbsink"); }, 3s));
    // gtest evaluates front() only when the expectation fails, that is when the list is not empty.
    EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
}

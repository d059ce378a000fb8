/*
 * Checks the channel strips a real engine's mixer creates for its audio objects: which widget
 * class each object gets, its caption, mute state, colour and place, and the links between strip
 * and object. Further tests drive a strip's mute, record and output volume controls and confirm
 * the effect on the object, including which effects wait for DispatchPostedMessages. Objects are
 * taken by position in the mixer: 0 player, 1 input, 2 equalizer, 3 generator, 4 output.
 */
#include "support/TestWindows.h"
#include "engine/MainSoundEngineObject.h"
#include "engine/DSPaudioStereoOutput.h"
#include "gui/ChannelStrips.h"
#include "gui/GUIaudioBasicPanel.h"
#include "gui/GUIaudioInputPanel.h"
#include "gui/GUIaudioOutputPanel.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "gui/GUIequalizerPanel.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// A real engine without an audio device whose mixer builds its strips through the factory.
class ChannelStripsTest : public TEngineFixture {
protected:
    ChannelStripsTest() : TEngineFixture(true) {}
    // Mixer object by its position in AudioObjects.
    TCustomAudioObject& Object(int i) { return *engine->Mixer()->AudioObjects[i]; }
    template <class Strip>
    Strip* StripOf(int i) {
        // nullptr when the object's GUI object is not of the requested strip class.
        return dynamic_cast<Strip*>(Object(i).GUIobject);
    }
};

}  // namespace

TEST_F(ChannelStripsTest, EachObjectGetsItsStripCaptionMuteStateAndPlace) {
    // Level strips sit side by side in the column: the player is 132 pixels wide at x 66, the
    // others 66 wide, so x runs 66, 198, 264, 330. Only the output strip is darker.
    struct Case {
        int index;
        const char* caption;
        bool muted;
        QRect place;
        QColor color;
    } cases[] = {
        {0, "Player", false, {66, 0, 132, 406}, {160, 160, 160}},
        {1, "Input", true, {198, 0, 66, 406}, {160, 160, 160}},
        {3, "Generator", true, {264, 0, 66, 406}, {160, 160, 160}},
        {4, "Output", false, {330, 0, 66, 406}, {120, 120, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        auto* strip = StripOf<TBasicAudioLevelGUI>(c.index);
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->parentWidget(), host->Column);
        EXPECT_EQ(strip->TitleText->text(), c.caption);
        EXPECT_EQ(strip->MuteButton->isChecked(), c.muted);
        EXPECT_EQ(strip->ChannelActive, !c.muted);
        EXPECT_EQ(Object(c.index).Muted(), c.muted);
        EXPECT_EQ(strip->geometry(), c.place);
        EXPECT_EQ(strip->palette().color(QPalette::Window), c.color);
        EXPECT_EQ(strip->relatedDSPobject, &Object(c.index));
        // The object holds the strip's own handle, tying object and strip in both directions.
        EXPECT_EQ(Object(c.index).GUIhandle, strip->StripHandle());
        EXPECT_TRUE(Object(c.index).ShowsLevels());
        EXPECT_EQ(strip->Engine, engine.get());
    }
    EXPECT_NE(StripOf<TAudioPlayerPanel>(0), nullptr);
    EXPECT_NE(StripOf<TAudioInputGUI>(1), nullptr);
    EXPECT_NE(StripOf<TAudioOutputGUI>(4), nullptr);

    // The equalizer is no level strip: it hangs on the main window below the column and its object
    // shows no levels.
    auto* eq = StripOf<TEqualizerPanel>(2);
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(eq->parentWidget(), &host->Main);
    EXPECT_EQ(eq->geometry(), QRect(0, 288, 538, 76));
    EXPECT_FALSE(Object(2).ShowsLevels());
    EXPECT_EQ(eq->Filter, engine->Mixer()->Filter());
}

// Muting resets the object's levels: the strip's holds and then its meters go back to -963.
TEST_F(ChannelStripsTest, MuteMutesTheObjectAndResetsTheStripsLevels) {
    TCustomAudioObject& output = Object(4);
    auto* strip = StripOf<TBasicAudioLevelGUI>(4);
    // Levels are set on the object and pushed with UpdateGUI; the left hold follows the left peak.
    output.PeakLevelL = -60;
    output.PeakLevelR = -70;
    output.RMSLevelL = -200;
    output.UpdateGUI();
    EXPECT_EQ(strip->HeldMaxL, -60);
    EXPECT_EQ(strip->LEDPanel->MeterL->Position(), 90);

    // The click mutes the object and resets its levels at once, but the strip's holds change only
    // when a posted message is handled.
    strip->MuteButton->click();
    EXPECT_TRUE(output.Muted());
    EXPECT_EQ(output.PeakLevelL, -963);
    EXPECT_EQ(strip->HeldMaxL, -60);  // until the reset message arrives
    DispatchPostedMessages();
    EXPECT_EQ(strip->HeldMaxL, -963);
    EXPECT_EQ(strip->HeldMaxR, -963);
    output.UpdateGUI();
    EXPECT_EQ(strip->LEDPanel->MeterL->Position(), 0);
    EXPECT_EQ(strip->LEDPanel->MeterR->Position(), 0);
    EXPECT_EQ(strip->CurEnergyL, -963);

    // Muted, the holds stay down; unmuted they follow the peaks again.
    strip->SetLevels(-300, -300, -40, -40);
    EXPECT_EQ(strip->HeldMaxL, -963);
    // SetMuteActive sets the object's mute state as well as the button's.
    strip->SetMuteActive(false);
    EXPECT_FALSE(output.Muted());
    strip->SetLevels(-300, -300, -40, -45);
    EXPECT_EQ(strip->HeldMaxL, -40);
    strip->SetMuteActive(true);
    EXPECT_TRUE(strip->MuteButton->isChecked());
    EXPECT_TRUE(output.Muted());
}

// Record reaches the mixer, which marks the object and asks the recording thread.
TEST_F(ChannelStripsTest, RecordButtonStartsTheObjectsRecordingThroughTheMixer) {
    auto* strip = StripOf<TBasicAudioLevelGUI>(3);
    ASSERT_FALSE(Object(3).Recording);
    // The click only posts; recording starts once the mixer handles the message, and only for this
    // object.
    strip->RecordButton->click();
    EXPECT_FALSE(Object(3).Recording);  // posted, not yet handled
    DispatchPostedMessages();
    EXPECT_TRUE(Object(3).Recording);
    EXPECT_FALSE(Object(1).Recording);
    EXPECT_FALSE(Object(0).Recording);
}

TEST_F(ChannelStripsTest, NoStripWithoutItsParent) {
    // Level strips need the column and the equalizer needs the main window; a null parent of the
    // needed kind gives nullptr.
    EXPECT_EQ(CreateChannelStrip(Object(4), engine.get(), nullptr, &host->Main), nullptr);
    EXPECT_EQ(CreateChannelStrip(Object(2), engine.get(), host->Column, nullptr), nullptr);
}

// The output strip's fader sets the volume the pass ramps to; the bottom is silence,
// values set from elsewhere move the fader and are announced once.
TEST_F(ChannelStripsTest, TheOutputFaderSetsTheVolumeInDecibels) {
    auto* strip = StripOf<TAudioOutputGUI>(4);
    auto& output = static_cast<TDSPAudioStereoOutput&>(Object(4));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->VolumeSlider->value(), 0);
    EXPECT_EQ(strip->VolumeSlider->toolTip(), "Volume 0.0 dB");
    std::vector<double> announced;
    QObject::connect(strip, &TAudioOutputGUI::VolumeChanged, [&](double dB) { announced.push_back(dB); });

    // Fader units are tenths of a decibel: -60 gives -6.0 dB and a target gain of 10^(-0.3), about
    // 0.501.
    strip->VolumeSlider->setValue(-60);  // as a drag does
    EXPECT_DOUBLE_EQ(output.VolumeDB(), -6.0);
    EXPECT_DOUBLE_EQ(output.TargetGain(), std::pow(10.0, -6.0 / 20));
    EXPECT_EQ(strip->VolumeSlider->toolTip(), "Volume -6.0 dB");
    // The fader's minimum is silence: gain 0 and minus infinity dB, shown as -∞ in the tooltip.
    strip->VolumeSlider->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(output.TargetGain(), 0.0);
    EXPECT_TRUE(std::isinf(strip->VolumeDB()));
    EXPECT_EQ(strip->VolumeSlider->toolTip(), "Volume -\u221e dB");

    const struct {
        double set, expectedDB;
        int fader;
    } cases[] = {{-20.04, -20.04, -200}, {-75, -INFINITY, -600}, {-60, -INFINITY, -600}, {3, 0, 0}, {NAN, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        strip->SetVolumeDB(c.set);
        EXPECT_EQ(strip->VolumeDB(), c.expectedDB);
        EXPECT_EQ(output.VolumeDB(), c.expectedDB);
        EXPECT_EQ(strip->VolumeSlider->value(), c.fader);
    }
    // Each change is announced once: -60 after -75 and NaN after 3 change nothing, so seven
    // settings give five announcements.
    const std::vector<double> expected{-6.0, -INFINITY, -20.04, -INFINITY, 0};
    EXPECT_EQ(announced, expected);
}

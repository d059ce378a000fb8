/*
 * Tests the basic level meter strip and its input and output subclasses, always in the C locale so
 * decimals print with a dot. Levels are passed in tenths of a dB, and -963 is the bottom, shown as
 * -96.3. The level tests cover the strip's layout, held maxima, the decay of the top box, the
 * three pairs of number boxes, and the record button, which posts UM_RECORD to the engine's mixer.
 * The channel pair tests set stream fields on a device-less engine, call StreamRestarted, and
 * check the list that the strip rebuilds and the pair it writes back.
 */
#include "engine/MainSoundEngineObject.h"
#include "gui/GUIaudioBasicPanel.h"
#include "gui/GUIaudioInputPanel.h"
#include "gui/GUIaudioOutputPanel.h"
#include "support/TestAudio.h"
#include "support/TestWindows.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Number boxes are compared with texts such as "-3.0", so the default locale must use a dot as its
// decimal separator.
void EnsureCLocaleApp() {
    EnsureApp();
    QLocale::setDefault(QLocale::c());
}

}  // namespace

TEST(BasicAudioLevelGUI, FreshStripLayoutAndState) {
    EnsureCLocaleApp();
    TBasicAudioLevelGUI strip;
    EXPECT_EQ(strip.size(), QSize(66, 406));
    EXPECT_EQ(strip.palette().color(QPalette::Window), QColor(160, 160, 160));
    EXPECT_TRUE(strip.MuteButton->isChecked());  // pressed, yet the channel is active until MuteActive is written
    EXPECT_TRUE(strip.ChannelActive);
    EXPECT_FALSE(strip.RecordButton->isChecked());
    EXPECT_EQ(strip.MuteButton->text(), "Mute");
    EXPECT_EQ(strip.RecordButton->toolTip(), "Record this channel to Wave File");
    EXPECT_EQ(strip.MuteButton->geometry(), QRect(4, 364, 58, 18));
    // The held maxima start at the bottom value.
    EXPECT_EQ(strip.HeldMaxL, -963);
    EXPECT_TRUE(strip.LevelTimer->isActive());
    EXPECT_EQ(strip.LevelTimer->interval(), 100);
    strip.SetTextTitleText("Generator");
    EXPECT_EQ(strip.TitleText->text(), "Generator");
}

TEST(BasicAudioLevelGUI, HeldMaximaRiseOnlyWhileActiveAndMetersShowPeaks) {
    EnsureCLocaleApp();
    TBasicAudioLevelGUI strip;
    strip.SetMuteActive(false);
    // The arguments are the energies and then the peaks, left before right. Held maxima take the
    // peaks, and the shown energy takes the first value.
    strip.SetLevels(-300, -310, -120, -130);
    EXPECT_EQ(strip.HeldMaxL, -120);
    EXPECT_EQ(strip.HeldMaxR, -130);
    EXPECT_EQ(strip.ShownEnergyL, -300);
    EXPECT_EQ(strip.LEDPanel->MeterL->Position(), 84);  // round((-120 + 963) / 10)
    // (-130 + 963) / 10 = 83.3, which rounds to 83.
    EXPECT_EQ(strip.LEDPanel->MeterR->Position(), 83);
    // Held values only rise: -200 is below the held -120 and leaves it, while -100 is above -130
    // and replaces it.
    strip.SetLevels(-300, -310, -200, -100);
    EXPECT_EQ(strip.HeldMaxL, -120);
    EXPECT_EQ(strip.HeldMaxR, -100);

    // Muted: the reset holds stay at the bottom.
    strip.SetMuteActive(true);
    EXPECT_FALSE(strip.ChannelActive);
    // A reset drops the holds to the bottom, and while the channel is muted a louder peak does not
    // raise them.
    strip.HandleMessage(UM_LEVELSRESET, 0, 0);
    EXPECT_EQ(strip.HeldMaxL, -963);
    strip.SetLevels(-300, -310, -50, -50);
    EXPECT_EQ(strip.HeldMaxL, -963);
    strip.SetMuteActive(false);
    strip.SetLevels(-300, -310, -50, -60);
    EXPECT_EQ(strip.HeldMaxL, -50);
    EXPECT_EQ(strip.HeldMaxR, -60);
}

// The top box shows the held maximum; every 2 s it falls by a tenth of the current peak.
TEST(BasicAudioLevelGUI, HeldMaximumDecaysByATenthOfThePeak) {
    EnsureCLocaleApp();
    struct Case {
        int held, peak;
        const char* first;
        const char* second;
    } cases[] = {
        {-30, -200, "-3.0", "-5.0"},      // falls by 2.0 dB
        {-30, -5, "-3.0", "-3.0"},        // a peak above -1.0 dB: no fall
        {-963, -963, "-96.3", "-96.3"},   // stays at the bottom
        {-900, -963, "-90.0", "-96.3"},   // limited to the bottom
        {-1000, -200, "-100.0", "-96.3"}, // below the bottom: back to it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        std::uint64_t now = 1000;
        TBasicAudioLevelGUI strip;
        // The strip's clock is replaced by one that the test moves by hand, so the 2 s boundary is
        // exact.
        strip.TickCount = [&] { return now; };
        strip.HoldDecayTime = now;
        strip.SetLevels(-400, -410, c.peak, c.peak);
        strip.HeldMaxL = c.held;
        now += 2000;  // not more than 2 s yet
        strip.LevelTimerTick();
        EXPECT_EQ(strip.LEDPanel->Box1L->text(), c.first);
        now += 100;
        // At 2100 ms the box still shows the old value; the next tick shows the fall. For example,
        // -30 + (-200 / 10) = -50 shows as "-5.0", and -900 + (-963 / 10) goes below the bottom
        // and is held at -963.
        strip.LevelTimerTick();
        EXPECT_EQ(strip.LEDPanel->Box1L->text(), c.first);
        strip.LevelTimerTick();
        EXPECT_EQ(strip.LEDPanel->Box1L->text(), c.second);
    }
}

TEST(BasicAudioLevelGUI, NumberBoxesShowHeldShownAndCurrentLevels) {
    EnsureCLocaleApp();
    TBasicAudioLevelGUI strip;
    strip.SetMuteActive(false);
    strip.SetLevels(-250, 0, -40, -963);
    // StoreLevels keeps the new values without drawing them; the tick then draws them into the
    // third pair of boxes.
    strip.StoreLevels(-260, -5, -40, -963);  // new levels not yet drawn
    strip.LevelTimerTick();
    const TBasicAudioLevelMeterLED& p = *strip.LEDPanel;
    // Box 1 shows the held peak (-40 → "-4.0"), box 2 the energy drawn by SetLevels (-250 →
    // "-25.0"), and box 3 the stored current level (-260 → "-26.0", -5 → "-0.5").
    EXPECT_EQ(p.Box1L->text(), "-4.0");
    EXPECT_EQ(p.Box1R->text(), "-96.3");
    EXPECT_EQ(p.Box2L->text(), "-25.0");
    EXPECT_EQ(p.Box2R->text(), "0.0");
    EXPECT_EQ(p.Box3L->text(), "-26.0");
    EXPECT_EQ(p.Box3R->text(), "-0.5");
}

TEST(BasicAudioLevelGUI, RecordButtonPostsUM_RECORDWithTheStripsHandleToItsMixer) {
    EnsureCLocaleApp();
    TMessageRecorder recorder;
    TBasicAudioEngine engine;
    // The engine's construction messages are dispatched first, so later dispatches only handle the
    // strip's posts.
    DispatchPostedMessages();
    TCustomAudioObject& generator = *engine.Mixer()->AudioObjects[3];
    TBasicAudioLevelGUI strip;
    strip.relatedDSPobject = &generator;
    strip.Engine = &engine;
    generator.GUIobject = &strip;
    // The mixer finds the object to record by this handle, so it must match the strip's own
    // handle.
    generator.GUIhandle = strip.StripHandle();

    strip.RecordButton->click();
    // RecordActive is the inverse of the button's checked state, so it reads false once the click
    // has checked the button.
    EXPECT_FALSE(strip.RecordActive());
    EXPECT_FALSE(generator.Recording);  // posted, not yet handled
    DispatchPostedMessages();
    EXPECT_TRUE(generator.Recording) << "the mixer found the object by the strip's handle and started it";
    strip.RecordButton->click();
    EXPECT_TRUE(strip.RecordActive());
    DispatchPostedMessages();
    EXPECT_FALSE(generator.Recording);

    // Writing RecordActive moves the button but sends nothing.
    strip.SetRecordActive(false);
    EXPECT_TRUE(strip.RecordButton->isChecked());
    strip.SetRecordActive(true);
    EXPECT_FALSE(strip.RecordButton->isChecked());
    DispatchPostedMessages();
    EXPECT_FALSE(generator.Recording);

    // Without an engine nothing is posted.
    strip.Engine = nullptr;
    strip.RecordButton->click();
    EXPECT_FALSE(strip.RecordActive());
    // DispatchPostedMessages returns the number of messages it handled, so 0 proves the click
    // posted nothing.
    EXPECT_EQ(DispatchPostedMessages(), 0);
    EXPECT_FALSE(generator.Recording);
    // The engine is destroyed after the strip, so the object's pointer to the strip is cleared
    // while the strip still exists.
    generator.GUIobject = nullptr;
}

namespace {

// A real engine without an audio device, for the stream fields the pair lists use.
class ChannelPairTest : public TEngineFixture {
protected:
    void SetUp() override {
        // The locale is set before the fixture builds its engine.
        EnsureCLocaleApp();
        TEngineFixture::SetUp();
    }
};

// Returns the combo box's item texts in order, so a whole list can be compared in one step.
QStringList Entries(const QComboBox& list) {
    QStringList r;
    for (int i = 0; i < list.count(); ++i) r << list.itemText(i);
    return r;
}

}  // namespace

TEST_F(ChannelPairTest, InputListOffersThePairsOfTheStream) {
    TAudioInputGUI strip;
    strip.Engine = engine.get();
    EXPECT_TRUE(strip.ChannelPairList->isHidden());
    EXPECT_EQ(Entries(*strip.ChannelPairList), QStringList{"In 1/2"});
    EXPECT_EQ(strip.ChannelPairList->currentIndex(), -1);
    EXPECT_EQ(strip.ChannelPairList->toolTip(), "select input");
    EXPECT_FALSE(strip.ChannelPairList->isEditable());

    struct Case {
        int streamType, channels;
        QStringList entries;
        bool shown;
        int pair;
    } cases[] = {
        {1, 8, {"In 1/2", "In 3/4", "In 5/6", "In 7/8"}, true, 1},
        {1, 2, {"In 1/2"}, false, 1},
        {1, 3, {"In 1/2"}, false, 1},
        {0, 8, {"In 1/2"}, false, 1},
        {1, 1, {}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        engine->AudioIO()->PA_StreamType = static_cast<std::uint8_t>(c.streamType);
        engine->AudioIO()->PA_NumInputChannels = c.channels;
        // 7 is set before each restart so the test can see that the restart writes the active pair
        // back.
        engine->AudioIO()->PA_ActiveStereoInput = 7;
        strip.StreamRestarted();
        // Eight channels on stream type 1 give four pairs; two or three channels give one hidden
        // pair, because an odd channel makes no pair; type 0 gives only "In 1/2"; one channel
        // gives an empty but visible list and pair 0.
        EXPECT_EQ(Entries(*strip.ChannelPairList), c.entries);
        EXPECT_EQ(!strip.ChannelPairList->isHidden(), c.shown);
        EXPECT_EQ(engine->AudioIO()->PA_ActiveStereoInput, c.pair);
    }

    engine->AudioIO()->PA_StreamType = 1;
    engine->AudioIO()->PA_NumInputChannels = 8;
    strip.StreamRestarted();
    EXPECT_EQ(strip.ChannelPairList->currentIndex(), 0);
    strip.ChannelPairList->setCurrentIndex(2);  // In 5/6
    // The chosen pair is the list index plus one, so index 2 ("In 5/6") gives pair 3.
    EXPECT_EQ(engine->AudioIO()->PA_ActiveStereoInput, 3);
    EXPECT_EQ(engine->AudioIO()->PA_ActiveStereoOutput, 0);  // the output pair is not the input strip's
}

TEST_F(ChannelPairTest, OutputListOffersTheOutputPairs) {
    TAudioOutputGUI strip;
    strip.Engine = engine.get();
    EXPECT_EQ(Entries(*strip.ChannelPairList), QStringList{"Out 1/2"});
    engine->AudioIO()->PA_StreamType = 1;
    engine->AudioIO()->PA_NumOutputChannels = 6;
    engine->AudioIO()->PA_NumInputChannels = 2;
    // Only the output channel count matters here: 6 outputs give three pairs, whatever the input
    // count is.
    strip.StreamRestarted();
    EXPECT_EQ(Entries(*strip.ChannelPairList), (QStringList{"Out 1/2", "Out 3/4", "Out 5/6"}));
    EXPECT_FALSE(strip.ChannelPairList->isHidden());
    EXPECT_EQ(engine->AudioIO()->PA_ActiveStereoOutput, 1);
    strip.ChannelPairList->setCurrentIndex(2);
    EXPECT_EQ(engine->AudioIO()->PA_ActiveStereoOutput, 3);
}

/*
 * Checks the equaliser panel against a real engine's stereo filter object, read back from the
 * mixer. The fixture saves the filter's band gains, builds a panel and points its Filter at that
 * object before any test acts. Each test clicks checkboxes or moves sliders, then reads the
 * enabled flags and gains on the left and right units. TearDown destroys the panel before the
 * engine fixture tears down.
 */
#include "support/TestWindows.h"
#include "engine/DSPaudioFilter.h"
#include "engine/MainSoundEngineObject.h"
#include "gui/GUIequalizerPanel.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The panel on a real engine without an audio device; the filter object is read back.
class EqualizerPanelTest : public TEngineFixture {
protected:
    void SetUp() override {
        TEngineFixture::SetUp();
        // The filter is the mixer's audio object at index 2; if that object is no TAudioFilterST
        // the cast gives null and the assert stops the test.
        filter = dynamic_cast<TAudioFilterST*>(engine->Mixer()->AudioObjects[2]);
        ASSERT_NE(filter, nullptr);
        // Read before the panel exists, so tests can show that untouched bands keep these values.
        initialHigh = filter->EQL->HighGain;
        initialMid = filter->EQL->MidGain;
        initialLow = filter->EQL->LowGain;
        panel = std::make_unique<TEqualizerPanel>();
        panel->Filter = filter;
    }
    void TearDown() override {
        // The panel holds a raw pointer into the engine's filter, so it goes first.
        panel.reset();
        TEngineFixture::TearDown();
    }
    bool EQControlsShown() const {
        const QWidget* controls[] = {panel->HighSlider, panel->MidSlider, panel->LowSlider,
                                     panel->HighLabel,  panel->MidLabel,  panel->LowLabel};
        int shown = 0;
        for (const QWidget* w : controls) shown += w->isHidden() ? 0 : 1;
        // The six controls must be all shown or all hidden; a mix fails here and the helper still
        // returns false.
        EXPECT_TRUE(shown == 0 || shown == 6);
        return shown == 6;
    }

    TAudioFilterST* filter = nullptr;
    double initialHigh = 0, initialMid = 0, initialLow = 0;
    std::unique_ptr<TEqualizerPanel> panel;
};

}  // namespace

TEST_F(EqualizerPanelTest, FreshPanelShowsOnlyTheSwitchesAndSendsNothing) {
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(120, 120, 120));
    EXPECT_EQ(panel->EQCheck->text(), "3 Band EQ");
    EXPECT_EQ(panel->LowBoostCheck->text(), "LowShelf (Boost)");
    EXPECT_EQ(panel->LowCutCheck->toolTip(), "Low Cut Filter");
    EXPECT_FALSE(panel->EQCheck->isChecked());
    EXPECT_FALSE(EQControlsShown());
    EXPECT_EQ(panel->HighSlider->minimum(), -150);
    EXPECT_EQ(panel->HighSlider->maximum(), 150);
    EXPECT_EQ(panel->HighSlider->geometry(), QRect(190, 6, 340, 22));
    EXPECT_FALSE(filter->EQL->Enabled);
    // The equaliser keeps the filter object's own gains until a slider moves.
    EXPECT_EQ(filter->EQL->HighGain, initialHigh);
    EXPECT_EQ(filter->EQL->MidGain, initialMid);
    EXPECT_EQ(filter->EQL->LowGain, initialLow);
}

TEST_F(EqualizerPanelTest, EQCheckShowsTheSlidersAndSwitchesTheEqualiser) {
    panel->EQCheck->click();
    EXPECT_TRUE(EQControlsShown());
    EXPECT_TRUE(panel->HighSlider->isEnabled());
    EXPECT_EQ(panel->MidSlider->value(), 0);
    EXPECT_TRUE(filter->EQL->Enabled);
    EXPECT_TRUE(filter->EQR->Enabled);
    EXPECT_EQ(filter->EQL->MidGain, initialMid);  // ticking sends no gain

    panel->EQCheck->click();
    EXPECT_FALSE(EQControlsShown());
    EXPECT_FALSE(panel->HighSlider->isEnabled());
    EXPECT_FALSE(filter->EQL->Enabled);
}

// Slider positions are tenths of a decibel; only the moved band is sent.
TEST_F(EqualizerPanelTest, SlidersSetTheirBandGainInDecibels) {
    // Ticking the equaliser first enables the sliders; the cases then run in order, so each
    // earlier band keeps its last value.
    panel->EQCheck->click();
    struct Case {
        QSlider* slider;
        int position;
        double high, mid, low;
    } cases[] = {
        {panel->HighSlider, -150, -15.0, initialMid, initialLow},
        {panel->HighSlider, 150, 15.0, initialMid, initialLow},
        {panel->MidSlider, 75, 15.0, 7.5, initialLow},
        {panel->LowSlider, -33, 15.0, 7.5, -3.3},
        {panel->LowSlider, 400, 15.0, 7.5, 15.0},  // beyond the range: the slider stops at its end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // Example: position -33 gives a low gain of -3.3 dB; position 400 clamps at the maximum of
        // 150, giving 15.0 dB.
        c.slider->setValue(c.position);
        // Both channel equalisers must carry the same gains after every move.
        for (const auto* eq : {filter->EQL, filter->EQR}) {
            EXPECT_DOUBLE_EQ(eq->HighGain, c.high);
            EXPECT_DOUBLE_EQ(eq->MidGain, c.mid);
            EXPECT_DOUBLE_EQ(eq->LowGain, c.low);
        }
    }
}

TEST_F(EqualizerPanelTest, LowCutAndLowBoostActWithoutTheEqualiser) {
    panel->LowCutCheck->click();
    EXPECT_TRUE(filter->LowCutL->Enabled);
    EXPECT_TRUE(filter->LowCutR->Enabled);
    EXPECT_FALSE(filter->LowBoostL->Enabled);
    EXPECT_FALSE(filter->EQL->Enabled);
    panel->LowBoostCheck->click();
    EXPECT_TRUE(filter->LowBoostR->Enabled);
    // Unticking low cut leaves low boost on, so the two switches act independently.
    panel->LowCutCheck->click();
    EXPECT_FALSE(filter->LowCutL->Enabled);
    EXPECT_TRUE(filter->LowBoostL->Enabled);
    EXPECT_FALSE(EQControlsShown());
}

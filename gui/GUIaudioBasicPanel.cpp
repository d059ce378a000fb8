/*
 * Implements the audio object's channel strip and the variant that picks a channel pair. Levels
 * come in through SetLevels or StoreLevels: the current values are kept, the held maxima are
 * raised while the channel is unmuted, and the LED meters are moved. A 100 ms timer then writes
 * the six number boxes and lowers the held maxima every two seconds. It stops once nothing changes
 * and is restarted by new levels or a reset. TChannelPairGUI fills its list from the engine's
 * stream object and hands the chosen pair to the subclass, which writes the matching stream field.
 */
#include "gui/GUIaudioBasicPanel.h"

#include "engine/MainSoundEngineObject.h"
#include "gui/AccessibleMeters.h"
#include "gui/CaptionFit.h"
#include "platform/ThreadCheck.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include <chrono>

namespace {

// Floor of the held maxima. ResetHolds returns them to it and Decayed never goes below it. The
// header starts HeldMaxL and HeldMaxR at the same value.
constexpr std::int32_t kSilence = -963;

// A steady clock, so changes to the wall clock cannot stall or rush the hold decay. This is the
// default source for TickCount.
std::uint64_t SteadyMilliseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void SetPointSize(QWidget* w, int size, bool bold = false) {
    QFont font = w->font();
    font.setPointSize(size);
    font.setBold(bold);
    w->setFont(font);
}

QPushButton* ToggleButton(QWidget* parent, const QString& caption, const QString& hint, int top) {
    auto* button = new QPushButton(caption, parent);
    button->setCheckable(true);
    SetPointSize(button, 8);
    button->setToolTip(hint);
    button->setGeometry(4, top, 58, 18);
    return button;
}

// Moves a held maximum by a tenth of the current peak. For example, held -100 and peak -200 give
// -120. A peak of -5 to 5 truncates to 0, so nothing moves, and LevelTimerTick then treats the
// hold as resting. A hold already at the floor stays there whenever the peak is negative.
std::int32_t Decayed(std::int32_t held, std::int32_t peak) {
    if (held < kSilence) return kSilence;
    const std::int32_t next = held + peak / 10;  // C++ division truncates toward zero
    return next < kSilence ? kSilence : next;
}

}  // namespace

// For example, -123 gives "-12.3", or "-12,3" in a locale that uses a decimal comma.
QString LevelText(std::int32_t tenthDB) { return QLocale().toString(tenthDB / 10.0, 'f', 1); }

// TickCount is set in the initializer list because the body reads it for HoldDecayTime.
TBasicAudioLevelGUI::TBasicAudioLevelGUI(QWidget* parent) : QFrame(parent), TickCount(SteadyMilliseconds) {
    setAutoFillBackground(true);
    SetColor(QColor(160, 160, 160));
    resize(66, 406);

    LEDPanel = new TBasicAudioLevelMeterLED(this, QColor(160, 160, 160));

    TitleText = new QLabel(this);
    TitleText->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    SetPointSize(TitleText, 8, true);
    TitleText->setGeometry(8, 344, 52, TitleText->sizeHint().height());

    MuteButton = ToggleButton(this, "Mute", "Mute this channel", 364);
    // Checked before the toggled connections exist, so no handler runs for this initial state.
    MuteButton->setChecked(true);
    RecordButton = ToggleButton(this, "Record", "Record this channel to Wave File", 386);
    connect(MuteButton, &QPushButton::toggled, this, [this] { MuteButtonChange(); });
    connect(RecordButton, &QPushButton::toggled, this, [this] { RecordButtonChange(); });

    LevelTimer = new QTimer(this);
    LevelTimer->setInterval(100);
    connect(LevelTimer, &QTimer::timeout, this, [this] { LevelTimerTick(); });
    LevelTimer->start();

    // This sets the holds to the floor, and setting HoldDecayTime here puts the first decay step
    // at least two seconds after construction.
    ResetHolds();
    HoldDecayTime = TickCount();
}

void TBasicAudioLevelGUI::SetColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
}

void TBasicAudioLevelGUI::StoreLevels(int energyL, int energyR, int peakL, int peakR) {
    // The number boxes follow on the timer, which runs only while there is something new.
    if (energyL != CurEnergyL || energyR != CurEnergyR || peakL != CurPeakL || peakR != CurPeakR ||
        (ChannelActive && (peakL > HeldMaxL || peakR > HeldMaxR)))
        WakeLevelTimer();
    CurEnergyL = energyL;
    CurEnergyR = energyR;
    CurPeakL = peakL;
    CurPeakR = peakR;
    if (ChannelActive) {
        if (CurPeakL > HeldMaxL) HeldMaxL = CurPeakL;
        if (CurPeakR > HeldMaxR) HeldMaxR = CurPeakR;
    }
}

void TBasicAudioLevelGUI::SetLevels(int energyL, int energyR, int peakL, int peakR) {
    StoreLevels(energyL, energyR, peakL, peakR);
    UpdateMeters();
}

void TBasicAudioLevelGUI::UpdateMeters() {
    // Records what the meters showed at this moment. The Box2 pair shows this snapshot and the
    // Box3 pair the latest value, which StoreLevels alone keeps updating.
    ShownEnergyL = CurEnergyL;
    ShownEnergyR = CurEnergyR;
    LEDPanel->SetPositionL(CurPeakL);
    LEDPanel->SetPositionR(CurPeakR);
}

void TBasicAudioLevelGUI::ResetHolds() {
    // Wakes the timer only when a hold actually drops, so the boxes get rewritten with the floor
    // value.
    if (HeldMaxL != kSilence || HeldMaxR != kSilence) WakeLevelTimer();
    HeldMaxL = kSilence;
    HeldMaxR = kSilence;
}

void TBasicAudioLevelGUI::WakeLevelTimer() {
    // Starts only a stopped timer. Calling start on a running QTimer restarts its interval, so
    // levels arriving more often than every 100 ms would keep pushing the tick back.
    if (LevelTimer && !LevelTimer->isActive()) LevelTimer->start();
}

void TBasicAudioLevelGUI::HandleMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) {
    // Every other message is ignored.
    if (msg == UM_LEVELSRESET) ResetHolds();
}

void TBasicAudioLevelGUI::LevelTimerTick() {
    bool changed = false;
    // Writes a box only when its text differs, and records whether anything was written so the
    // timer can decide to stop.
    const auto show = [&changed](QLabel* box, std::int32_t value) {
        const QString text = LevelText(value);
        if (box->text() == text) return;
        box->setText(text);
        changed = true;
    };
    show(LEDPanel->Box1L, HeldMaxL);
    show(LEDPanel->Box1R, HeldMaxR);
    show(LEDPanel->Box2L, ShownEnergyL);
    show(LEDPanel->Box2R, ShownEnergyR);
    show(LEDPanel->Box3L, CurEnergyL);
    show(LEDPanel->Box3R, CurEnergyR);

    const std::uint64_t now = TickCount();
    // A decay step runs once more than 2000 ms have passed since the last one. For example, last
    // step at 1000 and now 3001 decays.
    if (now > HoldDecayTime + 2000) {
        HoldDecayTime = now;
        const std::int32_t heldL = HeldMaxL, heldR = HeldMaxR;
        HeldMaxL = Decayed(HeldMaxL, CurPeakL);
        HeldMaxR = Decayed(HeldMaxR, CurPeakR);
        changed = changed || HeldMaxL != heldL || HeldMaxR != heldR;
    }
    // Boxes that show their values and held maxima that no decay step would move: rest
    // until new levels come.
    const bool decaying = Decayed(HeldMaxL, CurPeakL) != HeldMaxL || Decayed(HeldMaxR, CurPeakR) != HeldMaxR;
    // StoreLevels and ResetHolds start it again through WakeLevelTimer.
    if (!changed && !decaying) LevelTimer->stop();
}

void TBasicAudioLevelGUI::MuteButtonChange() {
    // While muted, StoreLevels stops raising the held maxima.
    ChannelActive = !MuteButton->isChecked();
    if (relatedDSPobject) relatedDSPobject->SetMuted(!ChannelActive);
    // A tone or an input switched on is heard at once, from a resting stream too.
    if (ChannelActive && Engine) Engine->WakeStream();
}

void TBasicAudioLevelGUI::RecordButtonChange() {
    // The flag is the inverse of the button: checked means FRecordActive is false. SetRecordActive
    // keeps the same inverse mapping.
    const int s = RecordButton->isChecked() ? 1 : 0;
    FRecordActive = s == 0;
    if (Engine && Engine->Mixer())
        PostWindowMessage(Engine->Mixer()->MixerWindow(), UM_RECORD, static_cast<std::intptr_t>(Handle()), s);
}

bool TBasicAudioLevelGUI::MuteActive() const { return MuteButton->isChecked(); }

void TBasicAudioLevelGUI::SetMuteActive(bool value) {
    {
        // The toggled signal is blocked and MuteButtonChange is called directly, so it runs
        // exactly once. It runs even when value equals the current state, in which case toggled
        // would not fire at all.
        const QSignalBlocker block(MuteButton);
        MuteButton->setChecked(value);
    }
    MuteButtonChange();
}

void TBasicAudioLevelGUI::SetRecordActive(bool value) {
    FRecordActive = value;
    // With the signal blocked, no UM_RECORD is posted; only the button and the flag change.
    const QSignalBlocker block(RecordButton);
    RecordButton->setChecked(!value);
}

// isHidden reflects the button's own state, while isVisible would be false whenever the strip
// itself is hidden.
bool TBasicAudioLevelGUI::RecordButtonVisible() const { return !RecordButton->isHidden(); }

void TBasicAudioLevelGUI::SetRecordButtonVisible(bool value) { RecordButton->setVisible(value); }

void TBasicAudioLevelGUI::SetTextTitleText(const QString& text) {
    TitleText->setText(text);
    // Fits the caption to the strip's full width. NameControls is virtual, so subclass overrides
    // also name their extra controls.
    FitCaption(TitleText, QRect(0, TitleText->y(), width(), TitleText->height()));
    NameControls(text);
}

void TBasicAudioLevelGUI::NameControls(const QString& title) {
    // The four strips' buttons and meters look alike: each name says whose it is.
    setAccessibleName(title + " strip");
    MuteButton->setAccessibleName("Mute " + title);
    RecordButton->setAccessibleName("Record " + title);
    LEDPanel->setAccessibleName(title + " levels");
    const struct {
        TmyLEDMeter* Meter;
        QLabel *Hold, *Shown, *Now;
        const char* Side;
    } sides[] = {{LEDPanel->MeterL, LEDPanel->Box1L, LEDPanel->Box2L, LEDPanel->Box3L, "left"},
                 {LEDPanel->MeterR, LEDPanel->Box1R, LEDPanel->Box2R, LEDPanel->Box3R, "right"}};
    // Each side gets one meter name and three readout names, one for each box row.
    for (const auto& s : sides) {
        const QString side = QString::fromLatin1(s.Side);
        s.Meter->setAccessibleName(title + " peak, " + side);
        s.Meter->setAccessibleDescription("Peak level of the " + side + " channel, in dB");
        MarkReadout(s.Hold, title + " peak hold, " + side,
                    "Highest recent peak of the " + side + " channel, in dB; it falls back every two seconds");
        MarkReadout(s.Shown, title + " RMS, " + side,
                    "RMS level of the " + side + " channel as the meters last showed it, in dB");
        MarkReadout(s.Now, title + " RMS now, " + side, "Latest RMS level of the " + side + " channel, in dB");
    }
}

TChannelPairGUI::TChannelPairGUI(QWidget* parent, const QString& hint, const QString& prefix)
    : TBasicAudioLevelGUI(parent), FPrefix(prefix) {
    ChannelPairList = new QComboBox(this);
    ChannelPairList->setGeometry(4, 341, 58, 18);
    SetPointSize(ChannelPairList, 8);
    ChannelPairList->setToolTip(hint);
    // Not editable: a pair can only be picked from the list.
    ChannelPairList->setEditable(false);
    // A placeholder item, left unselected and hidden until RefreshChannelPairs builds the real
    // list.
    ChannelPairList->addItem(prefix + "1/2");
    ChannelPairList->setCurrentIndex(-1);
    ChannelPairList->hide();
    // Connected after the setup, so clearing and filling the list does not write a pair.
    connect(ChannelPairList, &QComboBox::currentIndexChanged, this, [this] { ChannelPairChange(); });
}

void TChannelPairGUI::NameControls(const QString& title) {
    TBasicAudioLevelGUI::NameControls(title);
    ChannelPairList->setAccessibleName(title + " channels");
    // The label is made once and only renamed afterwards, so a new title does not add a second
    // label.
    if (FListLabel)
        FListLabel->setText(title + " channels");
    else
        FListLabel = LabelForScreenReaders(ChannelPairList, title + " channels");
    ChannelPairList->setAccessibleDescription(FPrefix.startsWith("In") ? "The device's channels that the input takes"
                                                                       : "The device's channels that the output feeds");
}

void TChannelPairGUI::RefreshChannelPairs() {
    TPortaudioIO* io = Engine ? Engine->StreamObject() : nullptr;
    if (!io) return;
    int n;
    {
        const QSignalBlocker block(ChannelPairList);
        ChannelPairList->clear();
        n = io->PA_StreamType != 0 ? ChannelCount(*io) / 2 : 1;
        for (int i = 1; i <= n; ++i)
            ChannelPairList->addItem(FPrefix + QString::number(2 * i - 1) + "/" + QString::number(2 * i));
        ChannelPairList->setCurrentIndex(ChannelPairList->count() > 0 ? 0 : -1);
    }
    ChannelPairChange();
    // The list is shown only when the count is not exactly one pair.
    ChannelPairList->setVisible(n != 1);
}

void TChannelPairGUI::ChannelPairChange() {
    TPortaudioIO* io = Engine ? Engine->StreamObject() : nullptr;
    if (!io) return;
    // Pairs are numbered from 1, so list index 2 writes pair 3, and index -1 writes 0.
    SetActivePair(*io, static_cast<std::uint8_t>(ChannelPairList->currentIndex() + 1));
}

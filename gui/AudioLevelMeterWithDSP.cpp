/*
 * Drives the extended level meter from a mixer's meter tap. Each timer tick drains the tap's
 * pending block summaries and either feeds them to the peak or QPPM measurement or reads the tap's
 * own loudness meter, then redraws the base class's bars while the parent is visible. The tap
 * comes from a source function asked again on every use, so a changed mixer is noticed and
 * restarted. After kQuietTicks ticks in a row with neither a block above silence nor a changed
 * frame, the timer stops and arms the tap's wake, whose UM_SIGNALWAKE message reaches
 * HandleMessage. Clicks and Enter step the mode, which also switches loudness on the tap and the
 * loudness buttons.
 */
#include "gui/AudioLevelMeterWithDSP.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Minus infinity marks "no reading yet" in every loudness and true-peak field it starts.
constexpr double kNone = -std::numeric_limits<double>::infinity();

// Default tap source: with it CurrentTap yields null, so ticks have no blocks to read.
TMixMeterTap* NoTap() { return nullptr; }

// A tiny hidden tool button; ShowMode shows it only in loudness mode and PlaceButtons sizes it.
QToolButton* SmallButton(QWidget* parent, const QString& text, const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(hint);
    QFont f = b->font();
    f.setPointSize(6);
    b->setFont(f);
    b->hide();
    return b;
}

}  // namespace

// An out-of-range mode falls back to Peak, so mode 7 starts as kPeak.
TAudioLevelMeterEx::TAudioLevelMeterEx(QWidget* owner, std::uint8_t mode)
    : TAudioLevelMeterGUI(owner),
      LastLoudness{kNone, kNone, kNone, kNone, kNone},
      RecentTruePeakL(kNone),
      RecentTruePeakR(kNone),
      FMode(mode <= kLoudness ? mode : kPeak),
      FTapSource(NoTap) {
    Measurement.AutoFallback = true;
    // With the screen: a faster tick draws frames nobody sees (the release follows the interval).
    Timer.setInterval(16);
    ResetButton = SmallButton(this, QStringLiteral("Reset"), QStringLiteral("Start the integrated loudness anew"));
    ScaleButton = SmallButton(this, QStringLiteral("+9"), QStringLiteral("EBU +9 or +18 scale"));
    ScaleButton->setAccessibleName(QStringLiteral("Loudness scale"));
    // Reached with Tab, like the controls around it (a click steps the mode too).
    setFocusPolicy(Qt::TabFocus);
    connect(ResetButton, &QToolButton::clicked, this, [this] { ResetLoudness(); });
    // Flips between the two EBU scales and redraws the stored loudness at once, without waiting
    // for a tick.
    connect(ScaleButton, &QToolButton::clicked, this, [this] {
        SetLoudnessScale(LoudnessScale() == kScaleEBU9 ? kScaleEBU18 : kScaleEBU9);
        DrawLoudness(LastLoudness);
    });
    // Sets the caption, buttons and tooltip for the starting mode and draws the initial, empty
    // readings.
    ShowMode();
}

// Before the widget goes, loudness work on the tap is switched off and its wake is disarmed.
TAudioLevelMeterEx::~TAudioLevelMeterEx() {
    if (TMixMeterTap* tap = CurrentTap()) {
        tap->Loudness.Enabled = false;
        tap->Wake.Disarm();
    }
}

std::uint32_t TAudioLevelMeterEx::TimerInterval() const { return static_cast<std::uint32_t>(Timer.interval()); }

void TAudioLevelMeterEx::SetTimerInterval(std::uint32_t ms) {
    // Kept within 10 ms and 2^30 ms so it fits the int QTimer takes; 3 becomes 10. The same
    // interval again leaves the running timer untouched.
    ms = std::clamp<std::uint32_t>(ms, 10, 1u << 30);
    if (ms != TimerInterval()) Timer.setInterval(static_cast<int>(ms));
}

// The old tap is released first (loudness off, wake disarmed) and an empty function falls back to
// NoTap. FTap is cleared so the next CurrentTap treats whatever the source returns as new and
// restarts it, and Wake makes sure a tick comes to read it.
void TAudioLevelMeterEx::SetTapSource(std::function<TMixMeterTap*()> source) {
    if (TMixMeterTap* tap = CurrentTap()) {
        tap->Loudness.Enabled = false;
        tap->Wake.Disarm();
    }
    FTapSource = source ? std::move(source) : NoTap;
    FTap = nullptr;
    Wake();
}

// The source is asked afresh on every call; a pointer that differs from the last one seen,
// including a change to or from null, is stored and a non-null one is restarted once.
TMixMeterTap* TAudioLevelMeterEx::CurrentTap() {
    TMixMeterTap* tap = FTapSource();
    if (tap != FTap) {
        // Another mixer: its earlier blocks were never ours to show.
        FTap = tap;
        if (tap) tap->Restart();
    }
    return tap;
}

void TAudioLevelMeterEx::MeasureAndDraw(const double* left, const double* right) {
    // QPPM passes 1 and every other mode 0, so loudness mode is measured as Peak here.
    Measurement.Measure(FMode == kQPPM ? 1 : 0, TimerInterval(), LastReport, left, right);
    DrawLevels(LastReport.HoldL, LastReport.HoldR, LastReport.LevelL, LastReport.LevelR);
}

// In peak and QPPM modes each pending block goes to the measurement. In loudness mode the blocks
// are only drained, since the tap's loudness meter does that work. Any block above silence marks
// the tick as having signal.
void TAudioLevelMeterEx::ReadTap() {
    TMixMeterTap* tap = CurrentTap();
    const bool loudness = FMode == kLoudness;
    // Loudness processing on the tap follows the current mode on every tick.
    if (tap) tap->Loudness.Enabled = loudness;
    TBlockSummary block;
    bool any = false;
    while (tap && tap->NextBlock(block)) {
        if (!loudness) Measurement.AddBlock(FMode, block);
        any = true;
        FTickSignal = FTickSignal || HasSignal(block);
    }
    // Readings are taken even while hidden; only the drawing waits for a visible parent.
    const bool shown = parentWidget() && parentWidget()->isVisible();
    if (loudness) {
        // Without a tap, loudness mode keeps its last readings and reports nothing.
        if (!tap) return;
        const TLoudnessReading r = tap->Loudness.Reading();
        // The last field takes the larger channel's true peak; L -3.2 and R -1.0 give -1.0.
        LastLoudness = {r.Momentary, r.ShortTerm, r.Integrated, r.Range, std::max(r.TruePeakL, r.TruePeakR)};
        double l, rr;
        // The per-channel peaks come back as amplitudes and are turned into decibels for
        // RecentTruePeakL and RecentTruePeakR.
        tap->Loudness.TakeRecentTruePeaks(l, rr);
        RecentTruePeakL = AmplitudeToDecibel(l);
        RecentTruePeakR = AmplitudeToDecibel(rr);
        if (OnReadings) OnReadings();
        if (shown) {
            DrawLoudness(LastLoudness);
            // A changed frame is recorded so that TimerTick does not count this tick as quiet.
            FTickDrew = FTickDrew || LastDrawChanged();
        }
        return;
    }
    // A tick without a new block is no news, and
    // after a stop the levels stay where they were; without a mixer they fall.
    if (!any && tap) return;
    // Turns what the measurement gathered into the hold and level values of LastReport.
    Measurement.Report(TimerInterval(), LastReport);
    if (OnReadings) OnReadings();
    if (shown) {
        DrawLevels(LastReport.HoldL, LastReport.HoldR, LastReport.LevelL, LastReport.LevelR);
        FTickDrew = FTickDrew || LastDrawChanged();
    }
}

// Runs once per timer interval, and also from TickAlong when a tick is due.
void TAudioLevelMeterEx::TimerTick() {
    FTickSignal = FTickDrew = false;
    ReadTap();
    // Signal or a changed frame resets the count, otherwise it grows by one. Ten silent, settled
    // ticks in a row reach kQuietTicks and stop the timer.
    FQuietTicks = FTickSignal || FTickDrew ? 0 : FQuietTicks + 1;
    if (FQuietTicks < kQuietTicks) return;
    // Nothing to show until a block above silence comes: the tap wakes us then.
    Timer.stop();
    TMixMeterTap* tap = CurrentTap();
    // Without a tap only Wake, SetMode or SetTapSource start the timer again.
    if (!tap) return;
    // The tap gets this window's handle and UM_SIGNALWAKE, the message that HandleMessage answers
    // with Wake.
    tap->Wake.Arm(Handle(), UM_SIGNALWAKE);
    // A block that came while the alarm was being set is not missed.
    if (tap->HasBlock()) Wake();
}

bool TAudioLevelMeterEx::TickAlong() {
    // A sleeping meter returns false without starting the timer, so another clock never wakes it.
    if (!Timer.isActive()) return false;
    // Due when at most half an interval is left: at 16 ms, 8 ms or less remaining is taken now,
    // while 9 ms waits a full new interval.
    const bool due = Timer.remainingTime() <= Timer.interval() / 2;
    // Either way ours now counts from here: a tick further off waits for the other clock's next.
    Timer.start();
    if (due) TimerTick();  // after the restart, since it may stop the timer
    return due;
}

void TAudioLevelMeterEx::Wake() {
    // The quiet count restarts even when the timer already runs, giving the new signal kQuietTicks
    // fresh ticks.
    FQuietTicks = 0;
    if (!Timer.isActive()) Timer.start();
}

void TAudioLevelMeterEx::HandleMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) {
    // Every message other than UM_SIGNALWAKE is ignored.
    if (msg == UM_SIGNALWAKE) Wake();
}

void TAudioLevelMeterEx::ResetLoudness() {
    // The tap is only asked to reset, so the local fields are cleared here and the display shows
    // the reset before the next reading. Momentary and short-term stay as they were.
    if (TMixMeterTap* tap = CurrentTap()) tap->Loudness.RequestReset();
    LastLoudness.Integrated = LastLoudness.Range = LastLoudness.TruePeakMax = kNone;
    if (FMode == kLoudness) DrawLoudness(LastLoudness);
}

void TAudioLevelMeterEx::SetMode(std::uint8_t mode) {
    // The same fallback to Peak as in the constructor.
    FMode = mode <= kLoudness ? mode : kPeak;
    if (TMixMeterTap* tap = CurrentTap()) {
        tap->Loudness.Enabled = FMode == kLoudness;
        // Loudness starts from the moment it is chosen.
        if (FMode == kLoudness) tap->Loudness.RequestReset();
    }
    ShowMode();
    // Restarts a stopped timer so the new mode is fed at once.
    Wake();
}

// Steps 0 to 1, 1 to 2 and 2 back to 0.
void TAudioLevelMeterEx::ToggleMode() { SetMode(static_cast<std::uint8_t>((FMode + 1) % 3)); }

void TAudioLevelMeterEx::ShowMode() {
    // Indexed by FMode, which the constructor and SetMode keep within 0 to 2.
    static const char* const kCaptions[] = {"Peak", "QPPM", "LUFS"};
    MeasureTypeStr = QString::fromLatin1(kCaptions[FMode]);
    const bool loudness = FMode == kLoudness;
    ResetButton->setVisible(loudness);
    ScaleButton->setVisible(loudness);
    setToolTip(loudness ? QStringLiteral("Loudness: integrated on the outer bars, momentary (left) and short-term "
                                         "(right) on the inner bars; integrated and true peak at the top")
                        : QString());
    PlaceButtons();
    // Redraws from the stored readings of the new mode so the switch shows at once.
    if (loudness)
        DrawLoudness(LastLoudness);
    else
        DrawLevels(LastReport.HoldL, LastReport.HoldR, LastReport.LevelL, LastReport.LevelR);
}

void TAudioLevelMeterEx::SetLoudnessScale(std::uint8_t scale) {
    TAudioLevelMeterGUI::SetLoudnessScale(scale);
    // The caption reads the scale back from the base class, so it shows the scale actually set.
    ScaleButton->setText(LoudnessScale() == kScaleEBU9 ? QStringLiteral("+9") : QStringLiteral("+18"));
}

void TAudioLevelMeterEx::PlaceButtons() {
    // Both buttons share one 14-pixel row 2 pixels above the bottom, split at the middle. A width
    // of 60 gives Reset x 2 to 29 (28 wide) and the scale button x 31 to 57 (27 wide).
    const int h = 14, top = height() - h - 2, half = width() / 2;
    ResetButton->setGeometry(2, top, half - 2, h);
    ScaleButton->setGeometry(half + 1, top, width() - half - 3, h);
}

void TAudioLevelMeterEx::resizeEvent(QResizeEvent* event) {
    TAudioLevelMeterGUI::resizeEvent(event);
    // The buttons follow every resize.
    PlaceButtons();
}

void TAudioLevelMeterEx::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Return or keypad Enter with no modifier other than the keypad flag; Shift+Enter and the like
    // go to the base class.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(event->modifiers() & ~Qt::KeypadModifier)) {
        ToggleMode();
        return;
    }
    TAudioLevelMeterGUI::keyPressEvent(event);
}

void TAudioLevelMeterEx::paintEvent(QPaintEvent* event) {
    TAudioLevelMeterGUI::paintEvent(event);
    // The focus frame is drawn over the meter only while it holds keyboard focus.
    if (!hasFocus()) return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

void TAudioLevelMeterEx::mousePressEvent(QMouseEvent* event) {
    // A left click steps the mode and still passes to the base class.
    if (event->button() == Qt::LeftButton) ToggleMode();
    TAudioLevelMeterGUI::mousePressEvent(event);
}

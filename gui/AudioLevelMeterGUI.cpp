/*
 * Draws a stereo meter into an off-screen picture, FPicture, and copies it to the screen in
 * paintEvent. DrawLevels and DrawLoudness first pass their values and the current settings to
 * NewFrame, which skips a frame that matches the last one drawn. After that, LayoutBars sizes the
 * picture and the bar rectangles, the four bars fill their zones, the readouts are written, and
 * the cached transparent scale layer from ScaleLayer goes on top. The bars keep a pointer to
 * FPicture, and their ScaleType is set again before each kind of frame. A 40 ms timer calls
 * TimerTick, which here feeds DrawLevels with smoothed random levels.
 */
#include "gui/AudioLevelMeterGUI.h"

#include "gui/LaidOutText.h"
#include "platform/SupportRoutines.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRandomGenerator>
#include <QResizeEvent>

#include <cmath>
#include <cstdlib>

namespace {

// The three zone colours of a bar. kBright goes to the inner bars and kDim to the outer ones, as
// the constructor passes true or false.
struct TZoneColours {
    QColor Green, Yellow, Red;
};
const TZoneColours kBright{QColor(163, 212, 5), QColor(240, 240, 21), QColor(255, 64, 64)};
const TZoneColours kDim{QColor(112, 164, 3), QColor(170, 192, 5), QColor(255, 32, 32)};

// Rails are grey from the 0 mark downward and red above it. Silver is for marks other than 0, and
// light red for the "+9" and positive LU labels.
const QColor kRailGrey(64, 64, 64);
const QColor kRailRed(255, 85, 85);
const QColor kSilver(192, 192, 192);
const QColor kLightRed(255, 119, 119);

// Mark positions as fractions of ScaleLength, one row per scale resolution. Row 1 uses only its
// first seven entries, as MarkCount gives. Vertical values count from the bars' top (y 36) and
// horizontal ones from x 20. With ScaleLength 384, the first long-scale mark is Round(384 *
// 0.0864) = 33, drawn at y 69.
constexpr double kVerticalMarks[2][9] = {{0.0864, 0.172, 0.2565, 0.371, 0.467, 0.56, 0.6545, 0.75, 0.846},
                                         {0.124, 0.25, 0.374, 0.54, 0.678, 0.816, 0.953, 0, 0}};
constexpr double kHorizontalMarks[2][9] = {{0.914, 0.828, 0.742, 0.627, 0.532, 0.437, 0.343, 0.247, 0.1515},
                                           {0.8755, 0.75, 0.625, 0.46, 0.322, 0.184, 0.0455, 0, 0}};
// Paired by index with the mark tables. The leading spaces line the labels up on the vertical
// scale, and the horizontal scale trims them.
const char* const kMarkLabels[9] = {"  0", " -9", "-18", "-30", "-40", "-50", "-60", "-70", "-80"};

int Round(double x) { return static_cast<int>(RoundLimited(x, -1000000, 1000000)); }

// Nine marks for the long scale (0) and seven for any other value, matching the rows of the mark
// tables.
int MarkCount(std::uint8_t scale) { return scale == 0 ? 9 : 7; }

// Fills the pixels from (l, t) up to but not including (r, b); an inverted range draws nothing.
void Fill(QPainter& p, int l, int t, int r, int b, const QColor& c) {
    if (r <= l || b <= t) return;
    p.fillRect(QRect(l, t, r - l, b - t), c);
}

// Text placed by its top left corner, as the meter's coordinates give it.
void TextOut(QPainter& p, int x, int y, const QString& text) { p.drawStaticText(QPoint(x, y), LaidOutText(p.font(), text)); }

// The picture holds device pixels; the meter draws in the widget's pixels.
QSize LogicalSize(const QImage& picture) { return picture.deviceIndependentSize().toSize(); }

QFont MeterFont(const QFont& base, int points) {
    QFont f(base);
    f.setPointSize(points);
    return f;
}

}  // namespace

// Sign and digits come from the absolute value, so -5 gives "-0,5" and not "0,-5". Zero never gets
// a sign. The decimal comma is fixed and does not follow the locale.
QString LevelReadout(int tenthDB, bool plusSign) {
    const int whole = std::abs(tenthDB) / 10, tenth = std::abs(tenthDB) % 10;
    const QString sign = tenthDB < 0 ? QStringLiteral("-") : (plusSign && tenthDB > 0 ? QStringLiteral("+") : QString());
    return sign + QString::number(whole) + QLatin1Char(',') + QString::number(tenth);
}

// Bitmap is not owned. Every bar of the meter points at the meter's FPicture, which must outlive
// the bars.
TAudioLevelMeterBar::TAudioLevelMeterBar(QImage* bitmap, bool bright) : Bitmap(bitmap), Bright(bright) {}

void TAudioLevelMeterBar::SetBarRect(const TBarRect& rect) { BarRect = rect; }

void TAudioLevelMeterBar::Draw(int level) {
    if (!Bitmap || Bitmap->isNull()) return;
    const double lv = level;
    double bottom, zone1, zone2, pos;
    // Levels up to greenTop draw green only; up to yellowTop green and yellow; above, red too.
    int greenTop = -180, yellowTop = 0;
    const QSize size = LogicalSize(*Bitmap);
    // Vertical bars run from y 36 to h - 30, so BarLength is h - 66, the same as ScaleLength.
    // Horizontal bars start at x 20, so it is w - 66.
    BarLength = Vertical ? size.height() - BarRect.Top - 30 : size.width() - BarRect.Left - 46;
    // Long scale, traced: level 0 gives bottom 963 and pos = BarLength / 1.094, about 0.914 of the
    // bar, where the 0 mark sits. Level -963 gives pos 0.
    if (ScaleType == 0) {
        bottom = lv + 963.0;
        zone1 = 0.742, zone2 = 0.915;
        pos = BarLength * bottom / (963.0 * 1.094);
    } else if (ScaleType == 1) {
        bottom = lv + 633.0;
        zone1 = 0.625, zone2 = 0.877;
        pos = bottom * BarLength / 723.519;
    } else {
        // Loudness: green below the target, yellow up to 3 LU above it, red beyond.
        const double lo = ScaleType == kScaleEBU18 ? -360.0 : -180.0, hi = -lo / 2.0;
        bottom = lv - kTargetLoudness - lo;
        zone1 = -lo / (hi - lo), zone2 = (30.0 - lo) / (hi - lo);
        pos = BarLength * bottom / (hi - lo);
        greenTop = kTargetLoudness, yellowTop = kTargetLoudness + 30;
    }
    // A level below the scale's floor leaves the bar unfilled, which shows black because the
    // caller cleared the picture.
    if (bottom < 0) return;
    // A level far above the top of the scale stops at the bar's end.
    LevelPos = static_cast<int>(RoundLimited(pos, 0, std::max(BarLength, 0)));
    // The zone borders in pixels, counted from the bar's start.
    const int z1 = Round(BarLength * zone1), z2 = Round(BarLength * zone2);
    const TZoneColours& c = Bright ? kBright : kDim;
    QPainter p(Bitmap);
    if (Vertical) {
        const int b = size.height() - 30;
        if (b == BarRect.Top) BarRect.Top = b - 1;
        const int l = BarRect.Left, r = BarRect.Right;
        if (level <= greenTop) {
            Fill(p, l, b - LevelPos, r, b, c.Green);
        } else {
            Fill(p, l, b - z1, r, b, c.Green);
            if (level <= yellowTop) {
                // Each upper zone is filled one row past its border, so it covers the top row of
                // the zone below.
                Fill(p, l, b - LevelPos, r, b - z1 + 1, c.Yellow);
            } else {
                Fill(p, l, b - z2, r, b - z1, c.Yellow);
                Fill(p, l, b - LevelPos, r, b - z2 + 1, c.Red);
            }
        }
    } else {
        const int a = BarRect.Left, t = BarRect.Top, bt = BarRect.Bottom;
        // Records where the drawn bar ends, keeping it at least one pixel past Left.
        BarRect.Right = std::max(a + LevelPos, a + 1);
        if (level <= greenTop) {
            Fill(p, a, t, a + LevelPos, bt, c.Green);
        } else {
            Fill(p, a, t, a + z1, bt, c.Green);
            if (level <= yellowTop) {
                Fill(p, a + z1, t, a + LevelPos, bt, c.Yellow);
            } else {
                Fill(p, a + z1, t, a + z2, bt, c.Yellow);
                Fill(p, a + z2 + 1, t, a + LevelPos, bt, c.Red);
            }
        }
    }
}

// WA_OpaquePaintEvent holds because paintEvent paints every pixel, either the picture or black.
// The timer runs at 25 ticks a second from construction on.
TAudioLevelMeterGUI::TAudioLevelMeterGUI(QWidget* owner)
    : QWidget(owner),
      MeasureTypeStr(QStringLiteral("dBFS")),
      InnerBarL(&FPicture, true),
      InnerBarR(&FPicture, true),
      OuterBarL(&FPicture, false),
      OuterBarR(&FPicture, false) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(63, 450);
    Timer.setInterval(40);
    connect(&Timer, &QTimer::timeout, this, [this] { TimerTick(); });
    Timer.start();
}

TAudioLevelMeterGUI::~TAudioLevelMeterGUI() = default;

// ApplyConstraints runs before the swap, so the minimum size already suits the new orientation.
// LayoutBars then rebuilds the picture, rects and ticks for the swapped size.
void TAudioLevelMeterGUI::SetOrientation(bool vertical) {
    if (vertical == FOrientation) return;
    FOrientation = vertical;
    ApplyConstraints();
    resize(height(), width());
    LayoutBars();
}

// The bars take the value as their ScaleType, while LayoutBars and MarkCount treat any nonzero
// value as the short scale.
void TAudioLevelMeterGUI::SetScale_Resolution(std::uint8_t value) {
    FScaleResolution = value;
    SetBarScales(value);
    LayoutBars();
}

// DrawLevels and DrawLoudness call this on every frame, because the two kinds share the same bars
// on different scales.
void TAudioLevelMeterGUI::SetBarScales(std::uint8_t scale) {
    for (TAudioLevelMeterBar* bar : {&InnerBarL, &InnerBarR, &OuterBarL, &OuterBarR}) bar->ScaleType = scale;
}

// No redraw here: the next DrawLoudness sees the new scale through NewFrame, and the layer through
// its key.
void TAudioLevelMeterGUI::SetLoudnessScale(std::uint8_t scale) {
    FLoudnessScale = scale == kScaleEBU18 ? kScaleEBU18 : kScaleEBU9;
}

void TAudioLevelMeterGUI::ApplyConstraints() {
    setMinimumSize(FOrientation ? QSize(12, 4) : QSize(4, 12));
    for (TAudioLevelMeterBar* bar : {&InnerBarL, &InnerBarR, &OuterBarL, &OuterBarR}) bar->Vertical = FOrientation;
}

// Width (vertical) or height (horizontal) is made odd, for example 62 becomes 63. The picture is
// rebuilt only when the logical size or pixel ratio differs: 63x450 at ratio 2 becomes 126x900
// device pixels.
void TAudioLevelMeterGUI::LayoutBars() {
    ApplyConstraints();
    int w = width(), h = height();
    if (FOrientation && w % 2 == 0) {
        ++w;
        resize(w, h);
    } else if (!FOrientation && h % 2 == 0) {
        ++h;
        resize(w, h);
    }
    const qreal ratio = devicePixelRatioF();
    if (LogicalSize(FPicture) != QSize(w, h) || FPicture.devicePixelRatio() != ratio) {
        FPicture = QImage(qRound(w * ratio), qRound(h * ratio), QImage::Format_RGB32);
        FPicture.setDevicePixelRatio(ratio);
        FPicture.fill(Qt::black);
    }
    if (FOrientation) {
        // Traced for 63x450: n = 6, OuterL {6,36,12,420}, OuterR {51,36,58,420}, InnerL
        // {15,36,28,420}, InnerR {36,36,48,420}, ScaleLength 384.
        const int n = Round(w / 11.0);
        OuterBarL.SetBarRect({6, 36, n + 6, h - 30});
        OuterBarR.SetBarRect({w - (n + 6), 36, w - 5, h - 30});
        InnerBarL.SetBarRect({OuterBarL.BarRect.Right + 3, 36, Round(3.0 * w / 7.0 + 1.0), h - 30});
        InnerBarR.SetBarRect({Round(w - 3.0 * w / 7.0), 36, OuterBarR.BarRect.Left - 3, h - 30});
        ScaleLength = h - 66;
    } else {
        const int n = Round(h / 11.0);
        OuterBarL.SetBarRect({20, 6, w - 30, n + 6});
        OuterBarR.SetBarRect({20, h - (n + 6), w - 30, h - 5});
        InnerBarL.SetBarRect({20, OuterBarL.BarRect.Bottom + 3, w - 30, Round(3.0 * h / 7.0 + 1.0)});
        InnerBarR.SetBarRect({20, Round(h - 3.0 * h / 7.0), w - 30, OuterBarR.BarRect.Top - 3});
        ScaleLength = w - 67;
    }
    // A meter too small for a scale keeps its previous tick positions.
    if (ScaleLength <= 0) return;
    const int s = FScaleResolution == 0 ? 0 : 1;
    // TickPos[0] is the horizontal scale's far end (the "+9" mark). TickPos[1] onward hold the
    // labelled marks, starting at 0.
    if (!(FOrientation && s == 1)) TickPos[0] = ScaleLength;
    const auto& marks = FOrientation ? kVerticalMarks[s] : kHorizontalMarks[s];
    for (int i = 0; i < MarkCount(FScaleResolution); ++i) TickPos[i + 1] = Round(ScaleLength * marks[i]);
}

void TAudioLevelMeterGUI::TimerTick() {
    // Each tick moves DemoL 1/17 of the way toward a random 0..27. It hovers near 13, so the left
    // bars sit near -907 tenths, "-90,7". Both bars of a side get the same value.
    DemoL = Round((QRandomGenerator::global()->bounded(28) + 16.0 * DemoL) / 17.0);
    DemoR = Round((QRandomGenerator::global()->bounded(22) + 16.0 * DemoR) / 17.0);
    DrawLevels(DemoL - 920, DemoL - 920, DemoR - 940, DemoR - 940);
}

// The settings are folded into the inputs so a change of caption, size, orientation or scale
// forces a redraw even with equal values. A null picture always redraws. FDrawn changes only when
// the frame does.
bool TAudioLevelMeterGUI::NewFrame(TFrameInputs inputs) {
    inputs.Caption = MeasureTypeStr;
    inputs.Size = size();
    inputs.Vertical = FOrientation;
    inputs.Scale = FScaleResolution;
    inputs.LoudnessScale = FLoudnessScale;
    FLastDrawChanged = !(inputs == FDrawn) || FPicture.isNull();
    if (FLastDrawChanged) FDrawn = std::move(inputs);
    return FLastDrawChanged;
}

void TAudioLevelMeterGUI::DrawLevels(int outerL, int outerR, int innerL, int innerR) {
    TFrameInputs inputs;
    inputs.Kind = 0;
    inputs.Values[0] = outerL, inputs.Values[1] = outerR, inputs.Values[2] = innerL, inputs.Values[3] = innerR;
    if (!NewFrame(std::move(inputs))) return;
    // A resize or pixel ratio change since the last layout is handled here before drawing. A
    // zero-sized widget leaves a null picture and nothing is drawn.
    if (LogicalSize(FPicture) != size() || FPicture.devicePixelRatio() != devicePixelRatioF()) LayoutBars();
    if (FPicture.isNull()) return;
    const int w = LogicalSize(FPicture).width(), h = height();
    FPicture.fill(Qt::black);
    SetBarScales(FScaleResolution);
    InnerBarL.Draw(innerL);
    InnerBarR.Draw(innerR);
    OuterBarL.Draw(outerL);
    OuterBarR.Draw(outerR);

    QPainter p(&FPicture);
    p.setPen(Qt::white);
    const int fs = 7;
    p.setFont(MeterFont(font(), fs));
    if (FOrientation) {
        // For w = 63, xl is Round(4.55) = 5 and xr is Round(36.75) = 37. Held values with a sign
        // go on row 4, levels on row 16.
        const int xl = Round(w / 10.0 - fs / 4.0), xr = Round(3.0 * w / 4 - 1.5 * fs);
        TextOut(p, xl, 4, LevelReadout(outerL, true));
        TextOut(p, xr, 4, LevelReadout(outerR, true));
        TextOut(p, xl, 16, LevelReadout(innerL, false));
        TextOut(p, xr, 16, LevelReadout(innerR, false));
    } else {
        const int th = QFontMetrics(p.font()).height();
        TextOut(p, w - 36, Round(h / 20.0 - fs / 4.0), LevelReadout(outerL, true));
        TextOut(p, w - 36, Round(3.0 * h / 10 - fs / 4.0), LevelReadout(innerL, false));
        TextOut(p, w - 36, Round(h - 3.0 * h / 10 - fs / 4.0 - th), LevelReadout(innerR, false));
        TextOut(p, w - 36, Round(h - h / 20.0 - fs / 4.0 - th), LevelReadout(outerR, true));
    }
    // The scale layer goes over the bars and readouts. Its transparent background keeps them
    // visible.
    p.drawImage(0, 0, ScaleLayer(0));
    p.end();
    update();
}

namespace {

// Tenths of a LUFS for a bar; far below the scale for none.
int LoudnessTenths(double lufs) {
    // NaN, minus infinity and anything at or below -1000 give -100000, which puts the bar below
    // every scale, so Draw leaves it empty.
    if (!(lufs > -1000.0)) return -100000;
    return static_cast<int>(RoundLimited(lufs * 10.0, -100000, 100000));
}

}  // namespace

// For example, -23.0 becomes -230 and is shown as "-23,0". None yet, minus infinity, gives "--".
QString LoudnessReadout(double value, bool plusSign) {
    if (!(value > -1000.0)) return QStringLiteral("--");
    return LevelReadout(static_cast<int>(RoundLimited(value * 10.0, -100000, 100000)), plusSign);
}

void TAudioLevelMeterGUI::DrawLoudness(const TLoudnessLevels& v) {
    TFrameInputs inputs;
    inputs.Kind = 1;
    const double values[5] = {v.Momentary, v.ShortTerm, v.Integrated, v.Range, v.TruePeakMax};
    // What the frame shows: the readouts in tenths, the bars in tenths of a LUFS.
    for (int i = 0; i < 5; ++i)
        inputs.Loudness[i] = values[i] > -1000.0 ? std::nearbyint(values[i] * 10.0) : -1e9;
    // The true-peak colour is part of the frame, so crossing -1 dBTP redraws even when the rounded
    // tenths stay the same.
    inputs.Loudness[5] = v.TruePeakMax > -1.0 ? 1.0 : 0.0;
    if (!NewFrame(std::move(inputs))) return;
    if (LogicalSize(FPicture) != size() || FPicture.devicePixelRatio() != devicePixelRatioF()) LayoutBars();
    if (FPicture.isNull()) return;
    const int w = LogicalSize(FPicture).width(), h = height();
    FPicture.fill(Qt::black);
    SetBarScales(FLoudnessScale);
    InnerBarL.Draw(LoudnessTenths(v.Momentary));
    InnerBarR.Draw(LoudnessTenths(v.ShortTerm));
    OuterBarL.Draw(LoudnessTenths(v.Integrated));
    // Integrated loudness fills both outer bars.
    OuterBarR.Draw(LoudnessTenths(v.Integrated));

    QPainter p(&FPicture);
    p.setPen(Qt::white);
    const int fs = 7;
    p.setFont(MeterFont(font(), fs));
    const QFontMetrics fm(p.font());
    if (FOrientation) {
        const int xl = Round(w / 10.0 - fs / 4.0), xr = Round(3.0 * w / 4 - 1.5 * fs);
        TextOut(p, xl, 4, LoudnessReadout(v.Integrated, false));
        // True peak above -1 dBTP is past the EBU's limit for delivery.
        p.setPen(v.TruePeakMax > -1.0 ? kRailRed : QColor(Qt::white));
        TextOut(p, xr, 4, LoudnessReadout(v.TruePeakMax, true));
        p.setPen(Qt::white);
        TextOut(p, xl, 16, LoudnessReadout(v.Momentary, false));
        TextOut(p, xr, 16, LoudnessReadout(v.ShortTerm, false));
        // Only the vertical meter shows the range and the loudness scale. A horizontal loudness
        // frame gets no layer at all.
        const QString range = QStringLiteral("LRA ") + LoudnessReadout(v.Range, false);
        TextOut(p, Round((w - fm.horizontalAdvance(range)) / 2.0), h - 29, range);
        p.drawImage(0, 0, ScaleLayer(1));
    } else {
        TextOut(p, w - 36, Round(h / 20.0 - fs / 4.0), LoudnessReadout(v.Integrated, false));
        TextOut(p, w - 36, Round(3.0 * h / 10 - fs / 4.0), LoudnessReadout(v.Momentary, false));
        TextOut(p, w - 36, Round(h - 3.0 * h / 10 - fs / 4.0 - fm.height()), LoudnessReadout(v.ShortTerm, false));
        TextOut(p, w - 36, Round(h - h / 20.0 - fs / 4.0 - fm.height()), LoudnessReadout(v.TruePeakMax, true));
    }
    p.end();
    update();
}

// The key holds everything the layer is drawn from, the font included, since labels use the
// widget's font. The returned reference stays valid until the key next changes. The layer matches
// the picture's device size and ratio, so it lies pixel for pixel over it.
const QImage& TAudioLevelMeterGUI::ScaleLayer(int kind) {
    TLayerKey key{kind, FPicture.size(), FPicture.devicePixelRatio(), FOrientation, FScaleResolution, FLoudnessScale,
                  MeasureTypeStr, font()};
    if (key == FLayerKey && !FLayer.isNull()) return FLayer;
    FLayerKey = std::move(key);
    FLayer = QImage(FPicture.size(), QImage::Format_ARGB32_Premultiplied);
    FLayer.setDevicePixelRatio(FPicture.devicePixelRatio());
    FLayer.fill(Qt::transparent);
    const int w = LogicalSize(FPicture).width(), h = height();
    QPainter p(&FLayer);
    p.setPen(Qt::white);
    const int fs = 7;
    p.setFont(MeterFont(font(), fs));
    if (kind == 1) {
        if (FOrientation) DrawLoudnessScale(p, w, h);
    } else if (FOrientation) {
        TextOut(p, Round(3.0 * w / 9 - 3.0 * fs / 4), h - 29, QStringLiteral("L"));
        TextOut(p, Round(5.0 * w / 6 - 5.0 * fs / 4), h - 29, QStringLiteral("R"));
        p.setFont(MeterFont(font(), 8));
        const QFontMetrics fm(p.font());
        // Dividing by 1.7 rather than 2 puts the caption right of centre. With w 63 and an advance
        // of 30, x is 19 instead of 16.5.
        TextOut(p, Round((w - fm.horizontalAdvance(MeasureTypeStr)) / 1.7), Round(h - 1.5 * fm.height()),
                MeasureTypeStr);
        DrawScaleVertical(p, w, h);
    } else {
        const int th = QFontMetrics(p.font()).height();
        TextOut(p, 6, Round(h / 4.0 - 3.0 * th / 11), QStringLiteral("L"));
        TextOut(p, 6, Round(3.0 * h / 4 - th), QStringLiteral("R"));
        DrawScaleHorizontal(p, w, h);
    }
    return FLayer;
}

// Marks every 3 LU (+9 scale) or 6 LU (+18 scale) from the top of the bars (36) to their
// bottom (H - 30); the target, 0 LU, in white.
void TAudioLevelMeterGUI::DrawLoudnessScale(QPainter& p, int w, int h) {
    // +9 gives step 3 from +9 to -18, and +18 gives step 6 from +18 to -36; both give ten marks.
    // With h 450 on +9, y(0) = 36 + Round(384 * 9 / 27) = 164. That is where the bar's two-thirds
    // point lands, so the scale and the bars agree.
    const int step = FLoudnessScale == kScaleEBU18 ? 6 : 3, top = 3 * step, lo = -6 * step;
    const int length = h - 66;
    const auto y = [&](int lu) { return 36 + Round(length * double(top - lu) / (top - lo)); };
    for (int x : {5, w - 5}) {
        p.setPen(kRailGrey);
        p.drawLine(x, y(0), x, h - 30);
        p.setPen(kRailRed);
        p.drawLine(x, 36, x, y(0));
    }
    p.setFont(MeterFont(font(), 6));
    const double th = QFontMetrics(p.font()).height();
    for (int lu = top; lu >= lo; lu -= step) {
        const QColor c = lu == 0 ? QColor(Qt::white) : (lu > 0 ? kLightRed : kSilver);
        p.setPen(c);
        p.drawLine(6, y(lu), 20, y(lu));
        p.drawLine(w - 6, y(lu), w - 20, y(lu));
        if (lu == lo) break;  // the bottom mark's label would run into the range readout
        const QString label = (lu > 0 ? QStringLiteral("+") : QString()) + QString::number(lu);
        const int tw = QFontMetrics(p.font()).horizontalAdvance(label);
        TextOut(p, Round((w - tw) / 2.0), Round(y(lu) - th / 2), label);
    }
}

void TAudioLevelMeterGUI::DrawScaleVertical(QPainter& p, int w, int h) {
    // The y of the 0 dB mark. The rails are red above it and grey below it.
    const int zero = TickPos[1] + 36;
    for (int x : {5, w - 5}) {
        p.setPen(kRailGrey);
        p.drawLine(x, zero, x, h - 30);
        p.setPen(kRailRed);
        p.drawLine(x, 36, x, zero);
    }
    const auto mark = [&](int y, const QColor& c) {
        p.setPen(c);
        p.drawLine(6, y, 20, y);
        p.drawLine(w - 6, y, w - 20, y);
    };
    mark(36, kRailRed);
    for (int i = 1; i <= MarkCount(FScaleResolution); ++i) mark(TickPos[i] + 36, i == 1 ? QColor(Qt::white) : kSilver);

    p.setFont(MeterFont(font(), 6));
    const double th = QFontMetrics(p.font()).height();
    const double x = w / 2.0 - th;
    p.setPen(kLightRed);
    TextOut(p, Round(x * 0.98), Round((36 - 2 * th / 3) * 1.02), QStringLiteral(" +9"));
    p.setPen(Qt::white);
    for (int i = 0; i < MarkCount(FScaleResolution); ++i) {
        // The factors scale the whole y, moving lower labels down by a fraction of a pixel. The
        // first label also shifts one pixel right.
        const double factor = i == 0 ? 1.01 : (i <= 2 ? 1.005 : 1.001);
        TextOut(p, Round(i == 0 ? x + 1 : x), Round((TickPos[i + 1] + 36 - 2 * th / 3) * factor),
                QString::fromLatin1(kMarkLabels[i]));
    }
}

void TAudioLevelMeterGUI::DrawScaleHorizontal(QPainter& p, int w, int h) {
    // The x of the 0 dB mark. The rails are grey left of it and red from it to the scale's end at
    // w - 46.
    const int zero = TickPos[1] + 20;
    for (int y : {5, h - 5}) {
        p.setPen(kRailGrey);
        p.drawLine(20, y, zero, y);
        p.setPen(kRailRed);
        p.drawLine(zero, y, w - 46, y);
    }
    const auto mark = [&](int x, const QColor& c) {
        p.setPen(c);
        p.drawLine(x, 6, x, 20);
        p.drawLine(x, h - 6, x, h - 20);
    };
    mark(TickPos[0] + 20, kRailRed);
    for (int i = 1; i <= MarkCount(FScaleResolution); ++i) mark(TickPos[i] + 20, i == 1 ? QColor(Qt::white) : kSilver);

    p.setFont(MeterFont(font(), 6));
    const double th = QFontMetrics(p.font()).height();
    const double y = h / 2.0 - th / 2;
    p.setPen(kLightRed);
    TextOut(p, Round((TickPos[0] + 20 - th) * 0.99), Round(y), QStringLiteral("+9"));
    p.setPen(Qt::white);
    for (int i = 0; i < MarkCount(FScaleResolution); ++i)
        TextOut(p, Round((TickPos[i + 1] + 20 - th) * 0.995), Round(y), QString::fromLatin1(kMarkLabels[i]).trimmed());
}

void TAudioLevelMeterGUI::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Before the first layout the picture is null, and the widget is painted black to honour the
    // opaque-paint promise.
    if (FPicture.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(0, 0, FPicture);
}

void TAudioLevelMeterGUI::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The picture is rebuilt black at the new size. The next DrawLevels or DrawLoudness sees the
    // new size in NewFrame and draws a full frame.
    LayoutBars();
}

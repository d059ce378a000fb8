/*
 * Turns frequency and level ranges into ticks and draws them as grid lines, tick marks and labels
 * with QPainter. ValueTicks picks an even step of 1, 2, 5 or 10 times a power of ten, and
 * FrequencyTicks uses it for a linear scale or walks 1 to 9 of each decade for a log one. Every
 * label box comes from PlaceLabel, which aligns it to its anchor and pushes it back inside the
 * given bounds. DrawAxis, DrawLabel and DrawReadout append what they drew to one shared
 * TAxisLabels list, and DrawAxis skips any tick label that would touch a label already in that
 * list, so whatever is drawn first wins.
 */
#include "display/AnalyserScales.h"

#include "gui/LaidOutText.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

QString FrequencyLabel(double hz) {
    // From 1 kHz up the value is given in kilohertz, with two significant figures below 10k and
    // three from there: 1000 gives "1k", 2500 gives "2.5k", 12500 gives "12.5k".
    if (hz >= 1000.0) {
        const double k = hz / 1000.0;
        return QString::number(k, 'g', k >= 10 ? 3 : 2) + "k";
    }
    // Below 1 kHz, three significant figures: 500 gives "500", 31.5 gives "31.5".
    return QString::number(hz, 'g', 3);
}

QString FrequencyReadout(double hz) {
    // From 10 kHz, kilohertz with two decimals (12345 gives "12.35 kHz"); below that, hertz with
    // one decimal.
    if (hz >= 10000.0) return QString::number(hz / 1000.0, 'f', 2) + " kHz";
    return QString::number(hz, 'f', 1) + " Hz";
}

std::vector<TTick> ValueTicks(double lo, double hi, double pixels, double spacing,
                              const std::function<QString(double)>& label) {
    std::vector<TTick> ticks;
    // The negated comparison also rejects NaN bounds, so an empty, reversed or undefined range, or
    // a plot with no pixels, gives no ticks.
    if (!(hi > lo) || pixels <= 0) return ticks;
    // raw is the value span covered by `spacing` pixels (at least one pixel); the step is the
    // first of 1, 2, 5 or 10 times its decade not below it. Example: lo -120, hi 0, 300 pixels,
    // spacing 30 gives raw 12, decade 10 and step 20, so ticks at -120, -100 ... 0.
    const double raw = (hi - lo) * std::max(spacing, 1.0) / pixels;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    double step = decade;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= raw) {
            step = m * decade;
            break;
        }
    // Starts at the first multiple of step at or above lo; the 1e-9 step tolerances keep both ends
    // when rounding puts them a hair outside.
    for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + 1e-9 * step; v += step) {
        // Values that accumulate to a tiny residue near zero are snapped to exactly 0, so the
        // label reads "0" rather than a small negative figure.
        const double value = std::abs(v) < 1e-9 * step ? 0.0 : v;
        ticks.push_back({value, label(value)});
    }
    return ticks;
}

std::vector<TTick> FrequencyTicks(const TFrequencyScale& scale, double pixels, double labelSpacing) {
    if (!scale.Logarithmic) return ValueTicks(scale.Low, scale.High, pixels, labelSpacing, FrequencyLabel);
    std::vector<TTick> ticks;
    // Low must be positive here. Example: 20 to 20000 Hz is 3 decades; over 600 pixels that is 200
    // per decade, and 2 and 5 get labels when 60 pixels are at least labelSpacing.
    const double decades = std::log10(scale.High / scale.Low);
    const double perDecade = pixels / std::max(decades, 1e-9);
    // 1, 2 and 5 of each decade where they fit (0.3 decade apart), else 1 alone.
    const bool fine = perDecade * 0.3 >= labelSpacing;
    // The walk starts at the power of ten at or below Low (10 for a Low of 20), so the rest of
    // that decade is still visited; values outside the range, beyond a relative 1e-9, are skipped.
    for (double d = std::pow(10.0, std::floor(std::log10(scale.Low))); d <= scale.High; d *= 10.0)
        for (int m = 1; m <= 9; ++m) {
            const double f = m * d;
            if (f < scale.Low * (1 - 1e-9) || f > scale.High * (1 + 1e-9)) continue;
            // Each power of ten is labelled; 2 and 5 too when there is room, and otherwise the Low
            // end itself, so a scale starting at 20 still names its left edge. Ticks without a
            // label become grid lines only.
            const bool labelled = m == 1 || (fine && (m == 2 || m == 5)) || (!fine && f == scale.Low);
            ticks.push_back({f, labelled ? FrequencyLabel(f) : QString()});
        }
    return ticks;
}

namespace {

QRectF PlaceLabel(double advance, double height, QPointF anchor, Qt::Alignment align, const QRectF& bounds) {
    // The box is the rounded-up text size with 2 pixels of width added.
    const double w = std::ceil(advance) + 2.0, h = std::ceil(height);
    double x = anchor.x(), y = anchor.y();
    if (align & Qt::AlignRight) x -= w;
    else if (align & Qt::AlignHCenter) x -= w / 2;
    if (align & Qt::AlignBottom) y -= h;
    else if (align & Qt::AlignVCenter) y -= h / 2;
    // The upper limit never goes below the lower one, so a label larger than `bounds` sticks to
    // the left or top edge instead of giving std::clamp a reversed range.
    x = std::clamp(x, bounds.left(), std::max(bounds.left(), bounds.right() - w));
    y = std::clamp(y, bounds.top(), std::max(bounds.top(), bounds.bottom() - h));
    return {x, y, w, h};
}

}  // namespace

QRectF LabelRect(const QFontMetricsF& metrics, const QString& text, QPointF anchor, Qt::Alignment align,
                 const QRectF& bounds) {
    return PlaceLabel(metrics.horizontalAdvance(text), metrics.height(), anchor, align, bounds);
}

QRectF DrawLabel(QPainter& painter, const QString& text, QPointF anchor, Qt::Alignment align,
                 const QRectF& bounds, TAxisLabels& labels) {
    // A label drawn with every frame (a peak's readout) is laid out and measured once.
    const QRectF r = PlaceLabel(LaidOutAdvance(painter.font(), text), QFontMetricsF(painter.font()).height(), anchor, align,
                                bounds);
    const QStaticText& st = LaidOutText(painter.font(), text);
    const QSizeF size = st.size();
    // The static text is centred in the placed box rather than drawn at its corner, so the added
    // padding splits evenly on both sides.
    painter.drawStaticText(QPointF(r.center().x() - size.width() / 2, r.center().y() - size.height() / 2), st);
    labels.push_back({text, r});
    return r;
}

QRectF ReadoutRect(const QFont& font, const QString& text, QPointF anchor, Qt::Alignment align, const QRectF& bounds) {
    // Calls PlaceLabel with the same measurements DrawReadout uses, so the two give the same
    // rectangle.
    return PlaceLabel(PiecewiseAdvance(font, text), QFontMetricsF(font).height(), anchor, align, bounds);
}

QRectF DrawReadout(QPainter& painter, const QString& text, QPointF anchor, Qt::Alignment align, const QRectF& bounds,
                   TAxisLabels& labels) {
    const QFont& font = painter.font();
    const double advance = PiecewiseAdvance(font, text), height = QFontMetricsF(font).height();
    const QRectF r = PlaceLabel(advance, height, anchor, align, bounds);
    // Drawn from its left edge at the box's centre minus half the measured advance, matching the
    // width PlaceLabel was given.
    DrawPiecewise(painter, QPointF(r.center().x() - advance / 2, r.center().y() - height / 2), text);
    labels.push_back({text, r});
    return r;
}

void DrawAxis(QPainter& painter, const QRectF& plot, const QRectF& bounds, TAxisSide side,
              const std::vector<TTick>& ticks, const std::function<double(double)>& position, TAxisLabels& labels,
              bool grid) {
    const QFontMetricsF metrics(painter.font());
    // Saved and restored so the caller's pen and render hints survive; with antialiasing off and
    // positions rounded, each line stays one pixel sharp.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const TTick& t : ticks) {
        const double p = position(t.Value);
        // Values that map outside 0 ... 1 (or to NaN) are dropped, both their lines and their
        // labels.
        if (!(p >= -1e-9 && p <= 1 + 1e-9)) continue;
        // Unlabelled ticks draw in the faint grid colour, labelled ones in the stronger one.
        painter.setPen(QPen(t.Label.isEmpty() ? AnalyserColours::Grid : AnalyserColours::MajorGrid, 0));
        QPointF anchor;
        Qt::Alignment align;
        const double mark = t.Label.isEmpty() ? 2 : 4;  // tick marks' length, without a grid
        if (side == TAxisSide::Bottom) {
            const double x = std::round(plot.left() + p * plot.width());
            if (grid) painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            else painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + mark));
            anchor = {x, plot.bottom() + 3};
            align = Qt::AlignHCenter | Qt::AlignTop;
        } else {
            const double y = std::round(plot.bottom() - p * plot.height());
            const double edge = side == TAxisSide::Left ? plot.left() : plot.right();
            const double out = side == TAxisSide::Left ? -mark : mark;
            if (grid) painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            else painter.drawLine(QPointF(edge, y), QPointF(edge + out, y));
            // Without a grid the labels move 2 pixels further out to clear the tick marks.
            anchor = side == TAxisSide::Left ? QPointF(plot.left() - 4 - (grid ? 0 : 2), y) : QPointF(plot.right() + 4 + (grid ? 0 : 2), y);
            align = (side == TAxisSide::Left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        }
        if (t.Label.isEmpty()) continue;
        // Labels beside a vertical axis stay within its height, clear of the row below it.
        QRectF within = bounds;
        if (side != TAxisSide::Bottom) within.setBottom(std::min(bounds.bottom(), plot.bottom() + 1));
        const QRectF r = LabelRect(metrics, t.Label, anchor, align, within);
        const QRectF clear = r.adjusted(-2, -1, 2, 1);
        // The box is widened by 2 pixels across and 1 up and down; overlapping any label already
        // recorded, from this axis, an earlier one or a DrawLabel call, drops this label.
        if (std::any_of(labels.begin(), labels.end(), [&](const TAxisLabel& o) { return o.Rect.intersects(clear); })) continue;
        painter.setPen(AnalyserColours::Text);
        painter.drawText(r, Qt::AlignCenter, t.Label);
        labels.push_back({t.Label, r});
    }
    painter.restore();
}

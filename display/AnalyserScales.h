// Scales of the analyser's pictures: ticks and labels of frequency, level and time axes,
// drawn with QPainter so that they are sharp at any device pixel ratio, placed so that no
// label leaves the picture or covers another.
#pragma once

#include "analysis/Spectrogram.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

struct TAxisLabel {
    QString Text;
    QRectF Rect;
};
using TAxisLabels = std::vector<TAxisLabel>;

struct TTick {
    double Value;
    QString Label;  // empty: a grid line without a label
};

namespace AnalyserColours {
inline const QColor Background{16, 20, 24};
inline const QColor Grid{44, 50, 58};
inline const QColor MajorGrid{70, 78, 90};
inline const QColor Text{200, 208, 216};
inline const QColor Left{240, 208, 64};
inline const QColor Right{64, 200, 240};
inline const QColor Peak{255, 96, 96};
inline const QColor Cursor{255, 255, 255};
inline const QColor Target{96, 220, 120};
}  // namespace AnalyserColours

// "20", "500", "1k", "12.5k": a frequency as the axes name it.
QString FrequencyLabel(double hz);
// "1000.0 Hz", "12.35 kHz": a frequency as a readout gives it.
QString FrequencyReadout(double hz);

// 20, 50, 100, 200, 500, 1k ... (log) or an even step (linear) labelled; further grid
// lines unlabelled (log: every 1-9 of each decade).
std::vector<TTick> FrequencyTicks(const TFrequencyScale& scale, double pixels, double labelSpacing);
// Multiples of 1, 2, 5 or 10 ... at least `spacing` pixels apart, from lo to hi.
std::vector<TTick> ValueTicks(double lo, double hi, double pixels, double spacing,
                              const std::function<QString(double)>& label);

enum class TAxisSide { Left, Right, Bottom };

// Draws the ticks' grid lines across `plot` and their labels on `side`, each within
// `bounds` and clear of every label already drawn (a label that does not fit is left out).
// `position` maps a value to 0 (left or bottom) ... 1 (right or top).
// With `grid` false, short tick marks outside the plot instead of lines across it (over a picture).
void DrawAxis(QPainter& painter, const QRectF& plot, const QRectF& bounds, TAxisSide side,
              const std::vector<TTick>& ticks, const std::function<double(double)>& position, TAxisLabels& labels,
              bool grid = true);

// A text anchored at `anchor`, moved inside `bounds`, drawn and recorded among the labels.
QRectF DrawLabel(QPainter& painter, const QString& text, QPointF anchor, Qt::Alignment align,
                 const QRectF& bounds, TAxisLabels& labels);
// The same for a readout whose figures change with every frame: drawn from pieces laid out
// once rather than laid out anew each time.
QRectF DrawReadout(QPainter& painter, const QString& text, QPointF anchor, Qt::Alignment align, const QRectF& bounds,
                   TAxisLabels& labels);
// Where DrawReadout puts it.
QRectF ReadoutRect(const QFont& font, const QString& text, QPointF anchor, Qt::Alignment align, const QRectF& bounds);

// Where a label of `text` anchored at `anchor` goes, moved inside `bounds`.
QRectF LabelRect(const QFontMetricsF& metrics, const QString& text, QPointF anchor, Qt::Alignment align, const QRectF& bounds);

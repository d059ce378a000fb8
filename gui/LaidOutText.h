// Text drawn many times a second (meter readouts, a view's labels) comes back to the
// same few hundred strings: each is laid out once and kept. The GUI thread's alone.
#pragma once

#include <QFont>
#include <QPainter>
#include <QStaticText>
#include <QString>

const QStaticText& LaidOutText(const QFont& font, const QString& text);
// The text's advance in the font (QFontMetricsF::horizontalAdvance), kept with its layout.
double LaidOutAdvance(const QFont& font, const QString& text);

// A text whose figures change with every frame (a readout) is drawn from pieces laid out
// once: each figure, sign, point and space alone, each run of other characters whole.
double PiecewiseAdvance(const QFont& font, const QString& text);
// Draws it with the top left of its box at `topLeft`.
void DrawPiecewise(QPainter& painter, QPointF topLeft, const QString& text);

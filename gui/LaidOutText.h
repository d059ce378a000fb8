// Text drawn many times a second (meter readouts, a view's labels) comes back to the
// same few hundred strings: each is laid out once and kept. The GUI thread's alone.
#pragma once

#include <QFont>
#include <QStaticText>
#include <QString>

const QStaticText& LaidOutText(const QFont& font, const QString& text);
// The text's advance in the font (QFontMetricsF::horizontalAdvance), kept with its layout.
double LaidOutAdvance(const QFont& font, const QString& text);

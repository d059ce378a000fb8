// Captions at fixed places in the panels: one that the font in use draws wider than
// its box would be cut off.
#pragma once

#include <QRect>

class QLabel;

// Makes a one-line caption fit: the label grows about its alignment as far as `room`
// (in its parent's coordinates) allows, then its font shrinks, never below 5 points.
void FitCaption(QLabel* label, const QRect& room);

// The keyboard's way through a window as one reads it: panels side by side from
// left to right, then within each from top to bottom, a row from left to right.
#pragma once

#include <QList>

class QWidget;

// The controls that Tab reaches within `root` (itself first if it takes focus), hidden
// ones included, in reading order: children standing side by side (no child spanning
// both) are read column after column, stacked ones row after row, overlapping ones by
// their top edge, then their left; each child's own controls follow where it stands.
QList<QWidget*> ReadingOrder(QWidget* root);

// Chains the focus of `root`'s controls in reading order, after the first of them.
void SetTabOrderByReading(QWidget* root);

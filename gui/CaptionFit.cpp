#include "gui/CaptionFit.h"

#include <QFontMetricsF>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

// The width the caption needs in this font: its ink or its advance, whichever is
// wider, and a pixel on each side for the antialiased edges.
int WidthFor(const QLabel* label, const QFont& font) {
    const QFontMetricsF fm(font, label);
    const QString text = label->text();
    return static_cast<int>(std::ceil(std::max(fm.horizontalAdvance(text), fm.tightBoundingRect(text).width()))) + 2;
}

}  // namespace

void FitCaption(QLabel* label, const QRect& room) {
    if (!label || label->text().isEmpty()) return;
    QRect box = label->geometry();
    QFont font = label->font();
    const int needs = WidthFor(label, font);
    if (needs <= box.width()) return;

    const int width = std::min(needs, std::max(room.width(), box.width()));
    int left = box.left();
    if (label->alignment() & Qt::AlignHCenter) left = box.left() + (box.width() - width) / 2;
    if (label->alignment() & Qt::AlignRight) left = box.right() + 1 - width;
    left = std::clamp(left, room.left(), std::max(room.left(), room.right() + 1 - width));
    box.setLeft(left);
    box.setWidth(width);
    label->setGeometry(box);

    while (WidthFor(label, font) > box.width() && font.pointSizeF() > 5.0) font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
}

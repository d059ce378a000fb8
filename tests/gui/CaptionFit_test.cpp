/*
 * Checks FitCaption, which makes a label's text fit its box: it first widens the box within a
 * given room and, when the room is too narrow, shrinks the font. A table-driven test runs five
 * placements of a bold 8 pt caption; the other checks that the font stops at 5 pt.
 */
#include "gui/CaptionFit.h"

#include "support/TestWindows.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Width the text needs: the larger of its advance and its tight ink bounds, since glyphs can reach
// past the advance.
double InkWidth(const QLabel& label) {
    const QFontMetricsF fm(label.font(), &label);
    return std::max(fm.horizontalAdvance(label.text()), fm.tightBoundingRect(label.text()).width());
}

TEST(CaptionFit, ACaptionTooWideForItsBoxGrowsWithinItsRoomThenShrinks) {
    EnsureApp();
    // Each case gives the starting box, the room it may grow into, the alignment, and whether the
    // box should change and the font fall below 8 pt.
    const struct Case {
        const char* name;
        QRect box, room;
        Qt::Alignment alignment;
        bool grows, shrinks;
    } cases[] = {
        {"fits as it is", QRect(0, 0, 200, 14), QRect(0, 0, 200, 14), Qt::AlignCenter, false, false},
        {"centred, room enough", QRect(100, 0, 20, 14), QRect(0, 0, 400, 14), Qt::AlignCenter, true, false},
        {"left, room enough", QRect(20, 0, 20, 14), QRect(0, 0, 400, 14), Qt::AlignLeft | Qt::AlignVCenter, true, false},
        {"centred at the room's edge", QRect(0, 0, 20, 14), QRect(0, 0, 400, 14), Qt::AlignCenter, true, false},
        {"room too small", QRect(8, 0, 20, 14), QRect(0, 0, 50, 14), Qt::AlignCenter, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget panel;
        panel.resize(400, 20);
        QLabel label(QStringLiteral("Generator"), &panel);
        QFont bold = label.font();
        bold.setPointSize(8);
        bold.setBold(true);
        label.setFont(bold);
        label.setAlignment(c.alignment);
        label.setGeometry(c.box);
        FitCaption(&label, c.room);

        const QRect box = label.geometry();
        EXPECT_EQ(box != c.box, c.grows);
        EXPECT_EQ(label.font().pointSizeF() < 8.0, c.shrinks);
        // A grown box stays inside the room; an unchanged box passes even when it lies outside.
        EXPECT_TRUE(c.room.contains(box) || box == c.box) << box.x() << "+" << box.width();
        EXPECT_EQ(box.y(), c.box.y());
        EXPECT_EQ(box.height(), c.box.height());
        EXPECT_LE(InkWidth(label), box.width());
        EXPECT_TRUE(label.font().bold());
        // A left-aligned caption keeps its start; a centred one its middle where the room allows.
        if (c.grows && !c.shrinks && (c.alignment & Qt::AlignLeft)) {
            EXPECT_EQ(box.left(), c.box.left());
        }
        // A centred caption keeps its middle within 1 pixel unless it was pushed against the
        // room's left edge.
        if (c.grows && !c.shrinks && (c.alignment & Qt::AlignHCenter) && box.left() > c.room.left()) {
            EXPECT_LE(std::abs(box.center().x() - c.box.center().x()), 1);
        }
    }
}

TEST(CaptionFit, TheFontStopsShrinkingAtFivePoints) {
    EnsureApp();
    QWidget panel;
    QLabel label(QStringLiteral("A caption far too long for any strip"), &panel);
    label.setGeometry(0, 0, 10, 14);
    FitCaption(&label, QRect(0, 0, 12, 14));
    // Even at 5 pt the long text does not fit, yet the font stops there and the box takes the
    // whole 12 pixel room.
    EXPECT_EQ(label.font().pointSizeF(), 5.0);
    EXPECT_EQ(label.geometry(), QRect(0, 0, 12, 14));
}

}  // namespace

#include "display/VisualEffects.h"

#include "DisplayTestApp.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

struct TEffectFixture {
    TDisplayAppGuard app;
    TEffectPanel panel{nullptr};
    TEffectFixture(int w = 514, int h = 180) {
        panel.resize(w, h);
        panel.Seed(1234);
    }
    void Paint(int frames) {
        for (int i = 0; i < frames; ++i) panel.PaintFrame();
    }
};

TEST(EffectPanel, PictureSizeAndFirstFill) {
    TEffectFixture f(515, 180);
    f.Paint(1);
    EXPECT_EQ(f.panel.PictureWidth(), 512);
    EXPECT_EQ(f.panel.PictureHeight(), 178);
    ASSERT_EQ(f.panel.Picture().size(), 512u * 178u * 3u);
    // Style 0: two blue arches, brightest at the bottom row.
    for (auto [x, y] : {std::pair{0, 0}, {127, 0}, {128, 10}, {300, 100}, {511, 177}}) {
        const std::uint8_t* px = f.panel.Picture().data() + (y * 512 + x) * 3;
        const int expected = static_cast<int>(std::abs(std::nearbyint(std::sin(x * std::numbers::pi / 255) * (255 - y)))) & 0xFF;
        EXPECT_EQ(px[0], expected) << x << "," << y;
        EXPECT_EQ(px[1], 0);
        EXPECT_EQ(px[2], 0);
    }
    // The picture is shown bottom-up at (1, 1): its bottom row is the surface's row 178.
    const QImage& s = f.panel.Surface();
    EXPECT_EQ(qBlue(s.pixel(1 + 128, 178)), f.panel.Picture()[128 * 3]);
    EXPECT_EQ(qBlue(s.pixel(1 + 128, 1)), f.panel.Picture()[(177 * 512 + 128) * 3]);
}

// Scrolling and sparkles change the picture at every refresh; what is shown stays inside the
// picture's area (1, 1, biWidth, biHeight) of the control until boxes and scratches start.
TEST(EffectPanel, FramesDifferAndStayInsideTheControl) {
    TEffectFixture f(515, 180);
    f.Paint(50);
    const QImage before = f.panel.Surface().copy();
    QImage previous = before;
    for (int frame = 50; frame < 700; ++frame) {
        f.panel.PaintFrame();
        const QImage& now = f.panel.Surface();
        ASSERT_EQ(now.size(), QSize(515, 180));
        if (frame < 300) {
            EXPECT_NE(now, previous) << frame;
        }
        previous = now.copy();
        // Column 513 lies between the picture (columns 1..512) and the right bevel: never drawn.
        for (int y = 1; y < 179; ++y) ASSERT_EQ(now.pixel(513, y), before.pixel(513, y)) << frame << " row " << y;
    }
}

// Phases 14-16 leave the picture as it was and only draw boxes or scratches over it.
TEST(EffectPanel, BoxesPileUpOnTheLastPicture) {
    TEffectFixture f;
    f.Paint(700);
    const std::vector<std::uint8_t> pictureAt700 = f.panel.Picture();
    const QImage shown = f.panel.Surface().copy();
    f.Paint(150);
    EXPECT_NE(f.panel.Picture(), pictureAt700);  // sparkles still change the buffer
    int changed = 0;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 514; ++x) changed += f.panel.Surface().pixel(x, y) != shown.pixel(x, y);
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, 150 * 40);  // marks, not a new picture
}

TEST(EffectPanel, CycleWrapsAfter1302Frames) {
    TEffectFixture f(130, 60);
    f.Paint(1301);
    EXPECT_EQ(f.panel.Frame(), 1301u);
    f.Paint(1);
    EXPECT_EQ(f.panel.Frame(), 0u);
    EXPECT_LT(f.panel.Style(), 4);
    EXPECT_LT(f.panel.ScrollVariant(), 3);
    f.Paint(1);  // the next cycle fills again
    EXPECT_EQ(f.panel.Frame(), 1u);
}

TEST(EffectPanel, TooSmallPanelReportsAndStands) {
    TEffectFixture f(3, 40);
    TMessageRecorder messages;
    f.panel.PaintFrame();
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0], "The effect view cannot be drawn: there is not enough memory for its pictures.");
    EXPECT_EQ(f.panel.Frame(), 0u);
}

}  // namespace

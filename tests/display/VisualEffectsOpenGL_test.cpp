/*
 * Tests the OpenGL effect panel: loading its pictures relative to the current folder, the arch
 * pattern it paints, a refresh limit of one frame per 50 ms, and its 100-frame cycle.
 * TPanelFixture places the panel on a page and replaces its Clock with the fixture's `now`, so
 * tests advance time by hand. It then waits until the GL panel is exposed. RepaintNow draws one
 * frame and advances FFrame, and Grab reads the frame it drew last.
 */
#include "display/VisualEffectsOpenGL.h"

#include "DisplayTestApp.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>

namespace {

// Not from __FILE__: a compiler cache may give the file a relative name.
const std::filesystem::path kSourceRoot = WAVORY_SOURCE_DIR;

// Runs a block with the given current folder.
template <typename F>
void InFolder(const std::filesystem::path& folder, F f) {
    // The previous folder is kept so it can be restored after `f` runs.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(folder.string()));
    f();
    QDir::setCurrent(previous);
}

// With the source root as the current folder, both pictures load. In the temporary folder both
// stay null, yet the gradient is still 512 x 180, and neither case records a message.
TEST(OpenGLEffectPanel, PicturesLoadFromTheCurrentFolderAndTheirAbsenceIsSilent) {
    TDisplayAppGuard app;
    TMessageRecorder messages;
    InFolder(kSourceRoot, [] {
        TNewOpenGLeffectPanel panel(nullptr);
        EXPECT_FALSE(panel.FPicture1.Image.isNull());
        EXPECT_FALSE(panel.FPicture2.Image.isNull());
    });
    InFolder(std::filesystem::temp_directory_path(), [] {
        TNewOpenGLeffectPanel panel(nullptr);
        EXPECT_TRUE(panel.FPicture1.Image.isNull());
        EXPECT_TRUE(panel.FPicture2.Image.isNull());
        EXPECT_EQ(panel.FGradient.Image.size(), QSize(512, 180));
        EXPECT_FALSE(panel.isVisible());
    });
    EXPECT_TRUE(messages.Messages.empty());
}

TEST(OpenGLEffectPanel, ArchPattern) {
    QImage img(512, 180, QImage::Format_RGB32);
    img.fill(Qt::white);
    PaintArchPattern(img, 0);
    EXPECT_EQ(img.pixel(100, 0), qRgb(255, 255, 255));  // row 0 is never painted
    for (auto [x, row] : {std::pair{127, 179}, {64, 100}, {300, 1}}) {
        // Image row r holds pattern y = 180 - r. For x 127, row 179 gives y 1 and v =
        // |round(sin(127π/255) · 254)| = 254.
        const int y = 180 - row;
        const int v = std::abs(static_cast<int>(std::nearbyint(std::sin(x * std::numbers::pi / 255) * (255 - y))));
        EXPECT_EQ(img.pixel(x, row), qRgb(0, 0, v)) << x << "," << row;
    }
}

struct TPanelFixture {
    TDisplayAppGuard app;
    QWidget page;
    TNewOpenGLeffectPanel* panel;
    std::int64_t now = 1000;
    TPanelFixture() {
        page.resize(560, 260);
        panel = new TNewOpenGLeffectPanel(&page);
        panel->Clock = [this] { return now; };
        // Starting FLastRefresh at `now` keeps the first ShowEffect at the same time from
        // refreshing.
        panel->FLastRefresh = now;
        panel->setGeometry(8, 67, 512, 180);
        page.show();
        ProcessEventsFor(50);
        EXPECT_TRUE(ProcessEventsUntil([this] { return panel->GLPanel()->Exposed(); }));
    }
    // The frame last drawn by RepaintNow.
    QImage Grab() { return panel->GLPanel()->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }
};

int NearWhite(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            n += qRed(p) >= 205 && qGreen(p) >= 205 && qBlue(p) >= 205;
        }
    return n;
}

// At 1000 and 1030 nothing is drawn; at 1050, 50 ms after the last refresh, FFrame advances by
// one. A hidden panel stays unchanged even 100 ms later.
TEST(OpenGLEffectPanel, RefreshesAtMostEvery50ms) {
    TPanelFixture f;
    const unsigned start = f.panel->FFrame;
    f.panel->ShowEffect();
    EXPECT_EQ(f.panel->FFrame, start);
    f.now += 30;
    f.panel->ShowEffect();
    EXPECT_EQ(f.panel->FFrame, start);
    f.now += 20;
    f.panel->ShowEffect();
    EXPECT_EQ(f.panel->FFrame, start + 1);
    f.panel->hide();
    f.now += 100;
    f.panel->ShowEffect();
    EXPECT_EQ(f.panel->FFrame, start + 1);
}

TEST(OpenGLEffectPanel, CycleOfHundredFrames) {
    TPanelFixture f;
    while (f.panel->FFrame != 0 || f.panel->FSceneReady) f.panel->RepaintNow();
    f.panel->RepaintNow();
    // Frame 0: arches in one colour; right of the sliding edge the picture moved one pixel right.
    QImage img = f.Grab();
    ASSERT_EQ(f.panel->FFrame, 1u);
    // The grab's row 178 holds pattern y 2, hence 255 - y - 1 = 253. The x - 1 is there because
    // that part of the picture has moved one pixel right.
    const int row = 179, y = 180 - (row - 0);
    int channels = 0;
    for (int x : {200, 300, 400}) {
        const QRgb p = img.pixel(x, row - 1);
        const int expected = std::abs(static_cast<int>(std::nearbyint(std::sin((x - 1) * std::numbers::pi / 255) * (255 - y - 1))));
        const int values[3] = {qRed(p), qGreen(p), qBlue(p)};
        int lit = 0;
        for (int v : values) lit += v != 0;
        // Exactly one colour channel is lit at each x.
        EXPECT_EQ(lit, 1) << x;
        for (int v : values)
            if (v) {
                EXPECT_NEAR(v, expected, 3) << x;
            }
        channels += lit;
    }
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(f.panel->FScroll, 1u);

    // No points before frame 41; a growing shower after it.
    while (f.panel->FFrame < 41) f.panel->RepaintNow();
    // NearWhite counts pixels whose three channels are all at least 205.
    const int before = NearWhite(f.Grab());  // frame 40
    while (f.panel->FFrame < 80) f.panel->RepaintNow();
    const int after = NearWhite(f.Grab());  // frame 79
    EXPECT_EQ(before, 0);
    EXPECT_GT(after, 100);
    EXPECT_EQ(f.panel->FScroll, 80u);

    while (f.panel->FFrame != 0) f.panel->RepaintNow();
    EXPECT_FALSE(f.panel->FSceneReady);
    // After a full cycle FScroll has reached 100, one step per frame, and the scene must be built
    // again.
    EXPECT_EQ(f.panel->FScroll, 100u);
}

}  // namespace

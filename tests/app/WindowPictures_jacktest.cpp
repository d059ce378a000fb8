// The main window's pages as the display shows them, on a private JACK server, on X
// (Xvfb) and on Wayland (weston), at the scale the session gives (QT_SCALE_FACTOR or
// the compositor's output scale): every page is drawn at device pixels, no caption is
// cut off, and a page looks as it does on the other display system.
//   WAVORY_PICTURES=DIR            saves each page as DIR/<page>.png
//   WAVORY_PICTURES_REFERENCE=DIR  compares each page with DIR/<page>.png
// On Wayland WAVORY_SCREENSHOT (tests/support/screenshot.sh) takes the screen.
#include "app/MainUnit.h"
#include "display/GUIaudioMultimodeDisplay.h"
#include "gui/AudioLevelMeterGUI.h"
#include "gui/AudioLevelMeterWithDSP.h"
#include "gui/GUIPortAudioControlPanel.h"
#include "support/TestAudio.h"
#include "support/TestMainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtMath>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class F>
bool PumpUntil(F condition, int ms) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms) Pump(20);
    return condition();
}

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// tests/wayland-session.sh gives the compositor's screen this colour where no window is.
constexpr QRgb kWaylandBackground = qRgb(0x20, 0xa0, 0xa0);

// Opaque: the compositor's screenshot carries the alpha of the windows' buffers, which
// the screen itself does not show.
QImage Opaque(const QImage& image) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) line[x] |= 0xFF000000u;
    }
    out.reinterpretAsFormat(QImage::Format_RGB32);
    return out;
}

// The window as the display shows it, in device pixels: on X read back from the
// server; on Wayland cut out of the compositor's screenshot (the window is what is not
// the background; where the compositor placed it is the compositor's choice).
QImage DisplayedPicture(QWidget& window, std::string& error) {
    if (!OnWayland()) return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QString tool = qEnvironmentVariable("WAVORY_SCREENSHOT");
    QTemporaryDir dir;
    const QString file = dir.filePath("screen.png");
    if (tool.isEmpty() || QProcess::execute(tool, {file}) != 0) {
        error = "no screenshot (WAVORY_SCREENSHOT='" + tool.toStdString() + "')";
        return {};
    }
    const QImage screen = Opaque(QImage(file));
    QRect box;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x)
            if (line[x] != kWaylandBackground) box |= QRect(x, y, 1, 1);
    }
    if (box.isEmpty()) error = "the screen shows no window";
    return screen.copy(box);
}

// Widgets of the window the user can see now.
std::vector<QWidget*> VisibleWidgets(QWidget& window) {
    std::vector<QWidget*> shown;
    for (QWidget* w : window.findChildren<QWidget*>())
        if (w->isVisibleTo(&window) && !w->size().isEmpty()) shown.push_back(w);
    return shown;
}

// How many device pixels of a caption's ink fall outside the room it is drawn in: the
// caption drawn as the widget draws it (its font, alignment and device pixel ratio)
// but without the widget's clip. Faint antialiasing (under a quarter) does not count.
int InkOutside(QWidget* w, const QString& text, const QRect& room, Qt::Alignment alignment) {
    const qreal ratio = w->devicePixelRatioF();
    const int pad = 64;
    QImage ink((room.size() + QSize(2 * pad, 2 * pad)) * ratio, QImage::Format_ARGB32_Premultiplied);
    ink.setDevicePixelRatio(ratio);
    ink.fill(Qt::transparent);
    const QRect inside(pad, pad, room.width(), room.height());
    QPainter p(&ink);
    p.setFont(w->font());
    p.setPen(Qt::black);
    p.drawText(inside, static_cast<int>(alignment) | Qt::TextDontClip | Qt::TextShowMnemonic, text);
    p.end();
    const QRect kept(qRound(inside.x() * ratio), qRound(inside.y() * ratio), qRound(inside.width() * ratio),
                     qRound(inside.height() * ratio));
    int outside = 0;
    for (int y = 0; y < ink.height(); ++y)
        for (int x = 0; x < ink.width(); ++x)
            if (qAlpha(ink.pixel(x, y)) > 64 && !kept.contains(x, y)) ++outside;
    return outside;
}

// Each caption of a label, button or tab that is cut off where it is drawn.
std::vector<std::string> ClippedCaptions(QWidget& window) {
    std::vector<std::string> clipped;
    const auto check = [&](QWidget* w, const QString& text, const QRect& room, Qt::Alignment alignment) {
        const int lost = InkOutside(w, text, room, alignment);
        if (lost > 0)
            clipped.push_back(std::string(w->metaObject()->className()) + " '" + text.toStdString() + "' loses " +
                              std::to_string(lost) + " device pixels outside its " + std::to_string(room.width()) +
                              "x" + std::to_string(room.height()));
    };
    for (QWidget* w : VisibleWidgets(window)) {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText ||
                Qt::mightBeRichText(label->text()))
                continue;
            const int m = label->margin();
            check(w, label->text(), label->contentsRect().adjusted(m, m, -m, -m), label->alignment());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty()) continue;
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            option.icon = button->icon();
            option.iconSize = button->iconSize();
            QStyle::SubElement contents = QStyle::SE_PushButtonContents;
            Qt::Alignment alignment = Qt::AlignCenter;
            if (qobject_cast<QCheckBox*>(w)) contents = QStyle::SE_CheckBoxContents, alignment = Qt::AlignLeft | Qt::AlignVCenter;
            if (qobject_cast<QRadioButton*>(w)) contents = QStyle::SE_RadioButtonContents, alignment = Qt::AlignLeft | Qt::AlignVCenter;
            QRect room = button->style()->subElementRect(contents, &option, button);
            if (!button->icon().isNull()) room.setLeft(room.left() + button->iconSize().width() + 4);
            check(w, button->text(), room, alignment);
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                check(w, tabs->tabText(i), tabs->tabRect(i), Qt::AlignCenter);
        }
    }
    return clipped;
}

// How much of a widget's picture is finer than its logical pixels: the share of the
// 2x2 blocks of device pixels (from the widget's corner) that are not one colour. A
// picture drawn at logical pixels and magnified has none.
double FineDetail(const QImage& picture, const QRect& device) {
    int blocks = 0, mixed = 0;
    const QRect r = device & picture.rect();
    for (int y = r.top(); y + 1 <= r.bottom(); y += 2)
        for (int x = r.left(); x + 1 <= r.right(); x += 2) {
            const QRgb a = picture.pixel(x, y);
            const bool uniform = picture.pixel(x + 1, y) == a && picture.pixel(x, y + 1) == a && picture.pixel(x + 1, y + 1) == a;
            // Only blocks with something drawn near them: an empty area says nothing.
            const bool edge = x + 2 <= r.right() && picture.pixel(x + 2, y) != a;
            if (!uniform) ++mixed;
            if (!uniform || edge) ++blocks;
        }
    return blocks == 0 ? 1.0 : static_cast<double>(mixed) / blocks;
}

// Widgets whose pictures hold text or lines finer than a logical pixel where drawn at
// device pixels: captions, the level meter and the signal view.
bool DrawsFineDetail(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return !label->text().isEmpty();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return !button->text().isEmpty();
    return qobject_cast<QTabBar*>(w) || qobject_cast<TAudioLevelMeterGUI*>(w) || qobject_cast<TVUmeter*>(w);
}

struct TDifference {
    double Share = 0;  // of the pixels that differ by more than the tolerance
    QRect Where;       // the box around them
};

// `skip`: areas whose picture changes with time, left out of the comparison.
TDifference Compare(const QImage& a, const QImage& b, int tolerance, const std::vector<QRect>& skip) {
    TDifference d;
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (std::any_of(skip.begin(), skip.end(), [&](const QRect& r) { return r.contains(x, y); })) continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance) {
                ++differ;
                d.Where |= QRect(x, y, 1, 1);
            }
        }
    d.Share = static_cast<double>(differ) / (static_cast<double>(a.width()) * a.height());
    return d;
}

std::string Describe(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
           std::to_string(r.y());
}

}  // namespace

TEST(WindowPictures, EveryPageIsDrawnAtDevicePixelsUnclippedAndAsOnTheOtherDisplay) {
    static int argc = 1;
    static char name[] = "app_jacktests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    TMessageRecorder recorder;
    InstallMessagePump();

    TTestMainWindow window;
    window.BuildAfterFirstPaint = true;  // as the program starts
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return window.VUmeter && window.VUmeter->Exposed() && window.LevelMeter; }, 15000));
    const qreal ratio = window.devicePixelRatioF();
    std::printf("%s at a device pixel ratio of %.2f\n", qPrintable(QGuiApplication::platformName()), ratio);
    const QString saveTo = qEnvironmentVariable("WAVORY_PICTURES");
    const QString reference = qEnvironmentVariable("WAVORY_PICTURES_REFERENCE");
    if (!saveTo.isEmpty()) QDir().mkpath(saveTo);

    // Each page, and the Player page with each of its views.
    std::vector<std::pair<int, int>> shown;
    for (int page = 0; page < window.PageControl1->count(); ++page) {
        shown.emplace_back(page, -1);
        if (page == 0)
            for (QAbstractButton* view : window.RadioGroup1->buttons())
                if (window.RadioGroup1->id(view) != 0) shown.emplace_back(page, window.RadioGroup1->id(view));
    }
    for (auto [page, view] : shown) {
        QString pageName = window.PageControl1->tabText(page);
        // The other pages as the window starts: the analyser below goes with another view.
        if (view < 0) window.RadioGroup1->button(0)->click();
        window.PageControl1->setCurrentIndex(page);
        const int before = window.height();
        if (view >= 0) {
            window.RadioGroup1->button(view)->click();
            pageName += " " + window.RadioGroup1->button(view)->text();
        }
        // A window that grows stays where the compositor put it, its lower part maybe off
        // the screen; a Wayland client cannot move it, so it is shown anew to be placed whole.
        if (OnWayland() && window.height() > before) {
            window.hide();
            window.show();
            ASSERT_TRUE(PumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000));
        }
        SCOPED_TRACE(pageName.toStdString());
        // At rest nothing changes any more: the pictures of two runs can be compared.
        EXPECT_TRUE(PumpUntil([&] { return window.DisplaysAsleep() && window.LevelMeter->Sleeping(); }, 5000));
        Pump(300);

        std::string error;
        const QImage picture = DisplayedPicture(window, error);
        ASSERT_FALSE(picture.isNull()) << error;
        // Drawn at device pixels, not magnified by the display system.
        const QSize device(qRound(window.width() * ratio), qRound(window.height() * ratio));
        EXPECT_LE(std::abs(picture.width() - device.width()), 1) << picture.width() << " for " << device.width();
        EXPECT_LE(std::abs(picture.height() - device.height()), 1) << picture.height() << " for " << device.height();
        if (!saveTo.isEmpty()) {
            EXPECT_TRUE(picture.save(saveTo + "/" + pageName + ".png"));
        }

        for (const std::string& c : ClippedCaptions(window)) {
            ADD_FAILURE() << "cut off: " << c;
        }

        // Every caption, meter and view shows detail finer than a logical pixel.
        if (ratio >= 2.0) {
            for (QWidget* w : VisibleWidgets(window)) {
                if (!DrawsFineDetail(w)) continue;
                const QRect logical(w->mapTo(&window, QPoint(0, 0)), w->size());
                const QRect area(qRound(logical.x() * ratio), qRound(logical.y() * ratio), qRound(logical.width() * ratio),
                                 qRound(logical.height() * ratio));
                const double fine = FineDetail(picture, area);
                EXPECT_GT(fine, 0.1) << w->metaObject()->className() << " '" << w->objectName().toStdString()
                                     << "' at " << Describe(logical) << " looks magnified (" << fine << ")";
            }
        }

        if (!reference.isEmpty()) {
            const QImage other(reference + "/" + pageName + ".png");
            ASSERT_FALSE(other.isNull()) << "no picture in " << reference.toStdString();
            ASSERT_EQ(other.size(), picture.size());
            // Both draw with the same raster engine and fonts. What changes with time (the
            // stream clock, the CPU figure, the threads' lights, the level meter's falling
            // hold) is left out; the rest differs in well under 0.2 % of the window, where a
            // channel within 48 of 255 is the same colour.
            std::vector<QRect> changing;
            const std::vector<QWidget*> timed = {window.LevelMeter, window.ControlPanel->CpuBox, window.ControlPanel->TimeBox,
                                                 window.ControlPanel->PAThreadLight, window.ControlPanel->RecThreadLight};
            for (QWidget* w : timed) {
                if (!w || !w->isVisible()) continue;
                const QRect logical(w->mapTo(&window, QPoint(0, 0)), w->size());
                changing.push_back(QRect(qFloor(logical.x() * ratio), qFloor(logical.y() * ratio), qCeil(logical.width() * ratio) + 1,
                                         qCeil(logical.height() * ratio) + 1));
            }
            const TDifference d = Compare(picture, other.convertToFormat(QImage::Format_RGB32), 48, changing);
            std::printf("%s: %.4f %% of the pixels differ, within %s\n", qPrintable(pageName), 100 * d.Share,
                        Describe(d.Where).c_str());
            EXPECT_LT(d.Share, 0.002) << "differ within " << Describe(d.Where);
        }
    }
}

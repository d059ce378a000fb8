/*
 * Turns each stereo block handed to the view into meter state and a 16-bit copy, then repaints
 * only when that state would draw a different picture. Take measures the block's peaks in 16-bit
 * units and smooths them into levels in tenths of a dB. It lets the peak hold fall in timed steps
 * and stores the interleaved samples in FBlock. FrameKey gathers what a picture is drawn from and
 * is compared with the last drawn key. PaintPanel then sets a top-down projection in widget units
 * and draws the border, the meter and the mode's plot from FBlock and the levels alone.
 */
#include "display/GUIaudioMultimodeDisplay.h"

#include "dsp/Fourier.h"
#include "platform/MessageBox.h"
#include "platform/SupportRoutines.h"

#include <QOpenGLContext>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace {

// Peaks beyond any sensible level are limited so that every value derived from them stays finite.
constexpr double kPeakLimit = 2147483647.0;

// Largest absolute sample in 16-bit units, with non-finite samples counted as zero: a sample of
// -0.5 gives 16383.5, and anything above kPeakLimit is cut to it.
double BlockPeak(const double* a, int n) {
    double p = 0.0;
    for (int i = 0; i < n; ++i) p = std::max(p, std::fabs(FiniteOrZero(a[i])));
    return std::min(p * 32767.0, kPeakLimit);
}

// Rounds the peak to a whole 16-bit step and converts it to tenths of a dB above half a step,
// 200·log10(2c). Full scale, 32767, gives about 963 and one step about 60. A peak under half a
// step rounds to 0 and reads 0.
int MeterValue(double peak) {
    const std::int64_t c = RoundLimited(peak, 0, static_cast<std::int64_t>(kPeakLimit));
    return c <= 0 ? 0 : static_cast<int>(std::nearbyint(200.0 * std::log10(2.0 * static_cast<double>(c))));
}

// The range is symmetric, so -1.0 and below give -32767, never -32768.
std::int16_t Sample16(double x) { return static_cast<std::int16_t>(RoundLimited(FiniteOrZero(x) * 32767.0, -32767, 32767)); }

void Colour(GLubyte r, GLubyte g, GLubyte b) { glColor3ub(r, g, b); }

}  // namespace

TOpenGLPaintbox::TOpenGLPaintbox(QWidget* parent) : TOpenGLPanel(parent) { AutoResizeViewport = true; }

// Take refuses every block unless blockSize equals kFrames, because FWorkSize must be 4·kFrames.
// FSpectrum holds blockSize entries, of which DrawSpectrum writes 257. FBlock starts as zeros, so
// a paint before the first block draws silence.
TVUmeter::TVUmeter(QWidget* parent, int blockSize)
    : TOpenGLPaintbox(parent),
      FWorkSize(4 * blockSize),
      FTransform(std::make_unique<TRealFourier>(blockSize)),
      FSpectrum(FWorkSize / 4, 0.0),
      FBlock(2 * blockSize, 0) {
    // Steady milliseconds do not jump when the wall clock is set.
    NowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

// The label is released with FDC current; with no context or no label, nothing is released under
// it.
TVUmeter::~TVUmeter() {
    if (FDC && FLabelText) {
        makeCurrent();
        FLabelText.reset();
        doneCurrent();
    }
    FDC = nullptr;
}

// The label font is built at the screen's current pixel ratio; DrawMeter rebuilds it when that
// ratio changes.
void TVUmeter::ContextCreated(QOpenGLContext* context) {
    FDC = context;
    if (!FDC) ShowMessage("The signal view cannot be drawn: OpenGL gave it no drawing context.", TMessageKind::Error);
    FLabelText = std::make_unique<TglBitmapText>(FDC);
    FLabelText->Font = QFont(QStringLiteral("Tahoma"), 7, QFont::Bold);
    FLabelText->PixelRatio = devicePixelRatioF();
    FLabelText->BuildFont();
}

bool TVUmeter::ShowAudio(const double* left, const double* right, int frameCount) {
    // Peaks of -1 make Take feed the meter the block's own peaks.
    return Take(left, right, frameCount, -1.0, -1.0);
}

bool TVUmeter::ShowAudio(const TDisplayBlock& block, double peakL, double peakR) {
    // Negative: no block came since the last refresh; the shown block's own peaks serve.
    const auto units = [](double a) { return a < 0.0 ? -1.0 : std::min(FiniteOrZero(a) * 32767.0, kPeakLimit); };
    // The amplitudes are put into the 16-bit units BlockPeak uses, so Take can compare them: 0.5
    // becomes 16383.5.
    return Take(block.L, block.R, kFrames, units(peakL), units(peakR));
}

bool TVUmeter::Take(const double* left, const double* right, int frameCount, double peakL, double peakR) {
    // FBusy refuses a block that arrives while another is still being taken, including during the
    // repaint below. A hidden view takes nothing, so its meter resumes from the last values it
    // showed.
    if (!isVisible() || FBusy) return false;
    if (!left || !right || frameCount != kFrames || FWorkSize != 4 * kFrames) return false;
    FBusy = true;

    // The meter peak is the larger of the block's peak and the one passed in, so a negative one
    // always yields the block's own.
    FBlockPeakL = BlockPeak(left, frameCount);
    FBlockPeakR = BlockPeak(right, frameCount);
    FMeterPeakL = std::max(peakL, FBlockPeakL);
    FMeterPeakR = std::max(peakR, FBlockPeakR);
    // Levels jump up at once and fall by a 28th of the gap per block: from 900 toward 0 the next
    // level is 900·27/28 = 867.
    const auto level = [](int& lv, double peak) {
        const int v = MeterValue(peak);
        lv = v > lv ? v : (lv * 27 + v) / 28;
    };
    level(FLevelL, FMeterPeakL);
    level(FLevelR, FMeterPeakR);
    // The steps of the hold's fall since the last block; with nothing held, its clock starts now.
    const std::int64_t now = NowMs();
    if (FHoldPeakL <= 0 && FHoldPeakR <= 0) FDecayFrom = now;
    // Example: with the hold counted from 1000 ms and a block at 1250 ms, three steps are taken
    // and the next is counted from 1240, so the remaining 10 ms carry over. The loop stops early
    // once a step clears both holds.
    while ((FHoldPeakL > 0 || FHoldPeakR > 0) && now - FDecayFrom >= kDecayStepMs) {
        PeakDecayStep();
        FDecayFrom += kDecayStepMs;
    }
    // After the fall, a hold is raised to the meter peak when that is at least as high. Hold
    // levels then rise at once and fall by an eighth of the gap per block.
    if (FHoldPeakL <= FMeterPeakL) FHoldPeakL = FMeterPeakL;
    if (FHoldPeakR <= FMeterPeakR) FHoldPeakR = FMeterPeakR;
    const auto hold = [](int& lv, double peak) {
        const int v = MeterValue(peak);
        lv = v >= lv ? v : (lv * 7 + v) / 8;
    };
    hold(FHoldLevelL, FHoldPeakL);
    hold(FHoldLevelR, FHoldPeakR);

    FBlock.resize(2 * static_cast<std::size_t>(frameCount));
    for (int k = 0; k < frameCount; ++k) {
        FBlock[2 * k] = Sample16(left[k]);
        FBlock[2 * k + 1] = Sample16(right[k]);
    }
    // An identical block at the same size, mode and levels leaves FFrameChanged false and draws
    // nothing.
    TFrameKey key = FrameKey();
    FFrameChanged = !(key == FShownKey);
    if (FFrameChanged) {
        FShownKey = std::move(key);
        // The window's refresh paces these frames: draw at once rather than on a second wake.
        RepaintNow();
    }
    FBusy = false;
    return true;
}

TVUmeter::TFrameKey TVUmeter::FrameKey() const {
    TFrameKey k;
    k.W = width();
    k.H = height();
    k.Type = AudioDisplayType;
    k.Levels[0] = FLevelL, k.Levels[1] = FLevelR, k.Levels[2] = FHoldLevelL, k.Levels[3] = FHoldLevelR;
    // Types above 2 draw only the frame and the meter, so the samples stay out of the key and only
    // the levels decide.
    if (AudioDisplayType > 2) return k;
    k.Block = FBlock;
    if (AudioDisplayType == 0) {
        // The points lie where the block and the scale put them, all on the centre for a zero
        // block, and none at all for a peak of zero.
        const double m = std::max(FBlockPeakL, FBlockPeakR);
        // Example: samples all near 1e-6 give a peak of about 0.03 but round to a block of zeros.
        // Every such block draws the same centre points, so they share Scale 1.
        const bool zero = std::all_of(FBlock.begin(), FBlock.end(), [](std::int16_t v) { return v == 0; });
        k.Scale = !(m > 0) ? 0.0 : zero ? 1.0 : m;
    }
    return k;
}

// Each step sets a hold to the mean of itself and itself times e^-0.7, about 0.748 of it: 32767
// becomes about 24520.
void TVUmeter::PeakDecayStep() {
    for (double* p : {&FHoldPeakL, &FHoldPeakR})
        if (*p > 0) *p = (std::exp(std::log(*p) - 0.7) + *p) * 0.5;
    // Below half a 16-bit step a hold shows nothing: it is gone.
    if (MeterValue(FHoldPeakL) == 0 && MeterValue(FHoldPeakR) == 0) FHoldPeakL = FHoldPeakR = 0;
}

void TVUmeter::PaintPanel() {
    SetProjection();
    DrawFrame();
}

// The viewport is in device pixels, capped at the size GL allows and centred on the widget. The
// projection stays in widget units with y growing downward, so all drawing below uses logical
// pixels.
void TVUmeter::SetProjection() {
    const int w = width(), h = height();
    const qreal r = devicePixelRatioF();
    GLint maxDims[2] = {w, h};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxDims);
    const int vw = std::min<int>(maxDims[0], static_cast<int>(w * r)), vh = std::min<int>(maxDims[1], static_cast<int>(h * r));
    glViewport(static_cast<GLint>(w * r) / 2 - vw / 2, static_cast<GLint>(h * r) / 2 - vh / 2, vw, vh);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w, h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The plot's border runs from 8 to w-108 across and 8 to h-8 down; the meter fills the strip to
// its right.
void TVUmeter::DrawFrame() {
    const int w = width(), h = height();
    // Opaque black: the framebuffer's alpha decides how Qt composes the view over its parent.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    DrawMeter(w, h);
    Colour(192, 192, 192);
    glBegin(GL_LINE_LOOP);
    glVertex2i(8, 8);
    glVertex2i(8, h - 8);
    glVertex2i(w - 108, h - 8);
    glVertex2i(w - 108, 8);
    glEnd();
    switch (AudioDisplayType) {
        case 0: DrawVectorscope(w, h); break;
        case 1: DrawWaveform(w, h); break;
        case 2: DrawSpectrum(w, h); break;
        default: break;
    }
}

void TVUmeter::DrawMeter(int w, int h) {
    const auto bar = [&](int x0, int x1, int top) {
        glBegin(GL_QUADS);
        Colour(0, 255, 0);
        glVertex2i(x0, top);
        glVertex2i(x1, top);
        Colour(0, 205, 0);
        glVertex2i(x1, h - 10);
        glVertex2i(x0, h - 10);
        glEnd();
    };
    // Bars rise from h-10 in proportion to the hold levels on a scale of 1053 tenths. A full-scale
    // hold of 963 reaches about 9% below the top, where the label 0 sits.
    bar(w - 52, w - 32, (h - 10) - ((h - 19) * FHoldLevelL) / 1053);
    bar(w - 30, w - 10, (h - 10) - ((h - 20) * FHoldLevelR) / 1053);

    Colour(191, 0, 0);
    glBegin(GL_LINES);
    // The current levels show as a red line two pixels thick, on the same scale as the bars.
    const int yl = (h - 9) - ((h - 20) * FLevelL) / 1053, yr = (h - 9) - ((h - 20) * FLevelR) / 1053;
    for (int y : {yl, yl - 1}) {
        glVertex2i(w - 52, y);
        glVertex2i(w - 32, y);
    }
    for (int y : {yr, yr - 1}) {
        glVertex2i(w - 30, y);
        glVertex2i(w - 10, y);
    }
    glEnd();

    Colour(192, 192, 192);
    glBegin(GL_LINE_LOOP);
    glVertex2i(w - 52, 9);
    glVertex2i(w - 52, h - 9);
    glVertex2i(w - 9, h - 9);
    glVertex2i(w - 9, 9);
    glEnd();

    // Ticks are placed at a percentage of the scale below its top at 10: at h = 220 the tick for
    // 47 lies at 10 + 200·47/100 = 104.
    const auto tick = [&](int p) { return 10 + ((h - 20) * p) / 100; };
    glBegin(GL_LINES);
    glVertex2i(w - 60, 9);
    glVertex2i(w - 52, 9);
    for (int p : {9, 27, 47, 66, 84}) {
        glVertex2i(w - 60, tick(p));
        glVertex2i(w - 52, tick(p));
    }
    glVertex2i(w - 60, h - 9);
    glVertex2i(w - 53, h - 9);
    glEnd();

    if (!FLabelText) return;
    // The window may have moved to a screen of another scale.
    if (FLabelText->ListBase() == 0 || FLabelText->PixelRatio != devicePixelRatioF()) {
        FLabelText->PixelRatio = devicePixelRatioF();
        FLabelText->BuildFont();
    }
    // Labels are placed by their baseline; lowering each by half the point size puts it about on
    // its tick.
    const int s = FLabelText->Font.pointSize() / 2;
    const auto label = [&](int x, int y, const char* text) {
        glRasterPos2i(x, y);
        FLabelText->Print(text);
    };
    label(w - 80, 13, "+9");
    label(w - 75, tick(9) + s, "0");
    label(w - 82, tick(27) + s, "-18");
    label(w - 82, tick(47) + s, "-40");
    label(w - 82, tick(66) + s, "-60");
    label(w - 82, tick(84) + s, "-80");
    label(w - 82, h - 8, "-96");
}

void TVUmeter::DrawVectorscope(int w, int h) {
    // The plot area is w-116 by h-16 from 8, and cx, cy is its centre.
    const int halfW = (w - 116) / 2, halfH = (h - 16) / 2, cx = halfW + 8, cy = halfH + 8;
    glColor3f(0.0f, 0.0f, 0.5f);
    glBegin(GL_LINES);
    glVertex2i(cx, 9);
    glVertex2i(cx, h - 9);
    glVertex2i(9, cy);
    glVertex2i(w - 109, cy);
    glEnd();
    const double m = std::max(FBlockPeakL, FBlockPeakR);
    if (!(m > 0)) return;  // silence: the axes only
    // Points go across by side (R-L) and up by mid (L+R), scaled by the larger block peak. With L
    // = R = m a point lands on cx at the top edge, cy - halfH, so the figure fills the plot
    // whatever the level.
    const double sx = halfW / (2.0 * m), sy = halfH / (2.0 * m);
    glPointSize(1.0f);
    glColor3f(1.0f, 1.0f, 0.0f);
    glBegin(GL_POINTS);
    for (std::size_t k = 0; k + 1 < FBlock.size(); k += 2) {
        const double l = FBlock[k], r = FBlock[k + 1];
        glVertex2f(static_cast<float>(cx + (r - l) * sx), static_cast<float>(cy - (l + r) * sy));
    }
    glEnd();
}

void TVUmeter::DrawWaveform(int w, int h) {
    const int n = static_cast<int>(FBlock.size());
    const int h2 = (h - 16) / 2, cy = h2 + 8;
    // FBlock holds n interleaved values, so i steps by 2 per frame. With n = 1024 and a plot 400
    // wide, frame k sits at 9 + 2k/2.56. Left is drawn around a line a quarter of the height above
    // cy and right a quarter below; full scale moves a trace by about q.
    const double q = h2 / 2.0, ys = h2 / 65536.0, xs = static_cast<double>(n) / (w - 116);
    glColor3f(0.0f, 0.0f, 0.5f);
    glBegin(GL_LINES);
    glVertex2i(9, cy);
    glVertex2i(w - 109, cy);
    glEnd();
    glColor3f(1.0f, 1.0f, 0.0f);
    for (int channel : {0, 1}) {
        const double base = channel == 0 ? cy - q : cy + q;
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i + 1 < n; i += 2)
            glVertex2f(static_cast<float>(9 + i / xs), static_cast<float>(base - FBlock[i + channel] * ys));
        glEnd();
    }
}

void TVUmeter::DrawSpectrum(int w, int h) {
    constexpr int M = kFrames, B = 256;
    const double wd = w - 117;
    const int h2 = (h - 16) / 2, cy = h2 + 8;
    const double ys = h2 / 65536.0;
    glColor3f(0.0f, 0.0f, 0.5f);
    glBegin(GL_LINES);
    glVertex2i(9, cy);
    glVertex2i(w - 108, cy);
    glEnd();
    glColor3f(1.0f, 1.0f, 0.0f);
    for (int channel : {0, 1}) {
        // The 1024-point transform of the block with a zero between each two samples is the
        // 512-point transform of the block, twice over: bins i and M - i of the former are bin i
        // of the latter and its conjugate.
        double* in = FTransform->Input();
        // Both channels reuse the one planned transform, its input refilled with that channel's
        // 16-bit samples.
        for (int k = 0; k < kFrames; ++k) in[k] = FBlock[2 * k + channel];
        FTransform->Execute();
        for (int i = 0; i <= B; ++i) {
            // Magnitude is taken as the sum of the absolute real and imaginary parts. Dividing by
            // d weighs low bins down more: d is about 260 for bin 1, 28.9 for bin 256, and
            // infinite for bin 0, whose value is then 0.
            const double a = 2.0 * (std::fabs(FTransform->Real(i)) + std::fabs(FTransform->Imag(i)));
            const double d = -96.0 * std::log10(static_cast<double>(i) / M);
            const float v = std::min(static_cast<float>(a / d), 65536.0f);
            // The cap before the square root keeps a bin at most 252·256 = 64512, which ys maps to
            // just under the half-height.
            FSpectrum[i] = 252.0 * std::sqrt(static_cast<double>(v));
        }
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i <= B; ++i) {
            // Bins are spread logarithmically: bin 0 sits at x = 9, bin 128 at about 9 + 0.74·wd,
            // and bin 256 at 9 + wd = w - 108.
            const double x = 9 + wd * (1 + std::log10(0.1 + 0.9 * i / B));
            const double y = channel == 0 ? cy - FSpectrum[i] * ys : cy + FSpectrum[i] * ys;
            glVertex2f(static_cast<float>(x), static_cast<float>(y));
        }
        glEnd();
    }
}

// The "Effects 2" view: a 100-frame OpenGL animation of arches, a sliding picture,
// a shower of near-white points and a brightening diagonal. It ignores the audio.
#pragma once

#include "display/OpenGLCanvas.h"

#include <QRect>

#include <cstdint>
#include <functional>
#include <random>

class TNewOpenGLeffectPanel : public TOpenGLCanvas {
    Q_OBJECT
public:
    explicit TNewOpenGLeffectPanel(QWidget* parent);
    ~TNewOpenGLeffectPanel() override;

    // The idle refresh: repaints at once when visible and 50 ms have passed. Always true.
    bool ShowEffect();
    // Draws one frame (the canvas's paint event).
    void NewPaint();

    TOGLBitmap FPicture1, FPicture2, FGradient, FOverlay;
    QRect FStarRect;
    unsigned FFrame = 0;
    unsigned FScroll = 0;
    std::int64_t FLastRefresh = 0;
    bool FSceneReady = false;

    // Milliseconds of a steady clock; replaceable for tests.
    std::function<std::int64_t()> Clock;

private:
    int Random(int n);
    void PaintArches(int style);

    std::mt19937 FRandom{std::random_device{}()};
};

// The arch pattern: |round(sin(x pi / 255) * (255 - y))| at (x, height - y), in blue, red or green.
void PaintArchPattern(QImage& image, int style);

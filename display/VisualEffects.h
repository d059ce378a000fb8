// The "Effects" view: an endless, randomised sequence of picture effects on a 24-bit
// picture held in memory and copied onto the panel at every paint (no OpenGL).
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <random>
#include <vector>

// Tick count (ms) at the start of the last paint whose frame was a multiple of 50.
extern std::uint32_t EffectTick;

class TEffectPanel : public QWidget {
    Q_OBJECT
public:
    explicit TEffectPanel(QWidget* parent);
    ~TEffectPanel() override;

    // One frame of the sequence, drawn onto the panel's surface. The paint step runs it;
    // the idle refresh asks for a paint through Refresh().
    void PaintFrame();
    void Refresh() { update(); }

    unsigned Frame() const { return FFrame; }
    std::uint8_t Style() const { return FStyle; }
    int ScrollVariant() const { return FScrollVariant; }
    int PictureWidth() const { return FWidth; }
    int PictureHeight() const { return FHeight; }
    // The picture: 3 bytes per pixel (blue, green, red), the first row at the bottom.
    const std::vector<std::uint8_t>& Picture() const { return Buf1; }
    // What the panel shows.
    const QImage& Surface() const { return FSurface; }
    void Seed(std::uint32_t seed) { FRandom.seed(seed); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int Random(int n);
    void Fill(int style);
    void Scroll(int variant);
    void Sparkle();
    void Smooth();
    void EditRotate();
    void SineLine(int style);
    void Noise();
    void Box();
    void Scratch();
    void CopyPicture();

    unsigned FFrame = 0;
    bool FPictureReady = false;
    std::uint8_t FStyle = 0;
    std::vector<std::uint8_t> Buf1, Buf2;
    int FWidth = 0, FHeight = 0;
    int FScrollVariant = 1;
    QImage FSurface;
    std::mt19937 FRandom{std::random_device{}()};
};

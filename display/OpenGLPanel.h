// A widget that owns one OpenGL rendering context: fixed-function GL (a 2.1
// compatibility profile unless a version is asked for), drawn in its paint step.
#pragma once

#include <QOpenGLWidget>

#include <functional>

class QOpenGLContext;

class TOpenGLPanel : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit TOpenGLPanel(QWidget* parent = nullptr);
    ~TOpenGLPanel() override;

    // Settings of the context; they take effect when the context is created (first show).
    bool AutoResizeViewport = false;
    int RedBits = 8, GreenBits = 8, BlueBits = 8, AlphaBits = 0;
    int DepthBits = 24, StencilBits = 0, AUXBuffers = 0;
    int MultiSampling = 1;
    int OpenGLMajorVersion = 0, OpenGLMinorVersion = 0;

    // Called inside the paint step with the context current. May be left empty.
    std::function<void()> OnPaint;
    // Asked before every make-current; returning false refuses it.
    std::function<bool()> OnMakeCurrent;

    // Shares display lists and textures with another panel. Throws std::logic_error for
    // sharing with itself or with a panel that itself shares another.
    void SetSharedControl(TOpenGLPanel* other);
    TOpenGLPanel* SharedControl() const { return FShared; }

    bool MakeCurrent();
    // Presents the picture: a repaint outside the paint step, nothing inside it (Qt presents then).
    void SwapBuffers();
    void ReleaseContext();
    // Schedules a repaint unless the panel is painting already.
    void Invalidate();

    // The surface format the settings describe.
    QSurfaceFormat RequestedFormat() const;

protected:
    // Called once the window's context exists (null when it could not be created).
    virtual void ContextCreated(QOpenGLContext* context);
    // Draws; the default calls OnPaint.
    virtual void PaintPanel();

    void initializeGL() override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;

    bool InPaint() const { return FInPaint; }

private:
    TOpenGLPanel* FShared = nullptr;
    bool FInPaint = false;
    bool FContextChecked = false;
};

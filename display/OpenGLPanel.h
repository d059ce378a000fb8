// A widget that owns one OpenGL rendering context: fixed-function GL (a 2.1
// compatibility profile unless a version is asked for), drawn in its paint step.
//
// The context draws into a native window of its own inside the widget and presents
// by swapping that window's buffers: a frame never makes Qt compose the whole
// top-level window, which stays an ordinary raster window.
#pragma once

#include <QPointer>
#include <QSurfaceFormat>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QOpenGLContext;
class QOpenGLFramebufferObject;
class QWindow;
class TPanelSurface;

class TOpenGLPanel : public QWidget {
    Q_OBJECT
public:
    // preserveContents: the picture survives from one paint to the next (drawing
    // accumulates); otherwise every paint draws the whole picture.
    explicit TOpenGLPanel(QWidget* parent = nullptr, bool preserveContents = false);
    ~TOpenGLPanel() override;

    // Settings of the context; they take effect when the context is created (first paint).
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
    // Presents the picture: a repaint outside the paint step, nothing inside it.
    void SwapBuffers();
    void ReleaseContext();
    // Schedules a repaint unless the panel is painting already.
    void Invalidate();
    // Draws and presents a frame at once while the panel can be seen (otherwise as
    // Invalidate). For a caller that paces its own frames: a scheduled repaint would
    // wake the thread a second time for every frame.
    void RepaintNow();

    // The surface format the settings describe.
    QSurfaceFormat RequestedFormat() const;

    // The context, made on first use; null before that or when it cannot be made.
    QOpenGLContext* context() const { return FContext.get(); }
    bool isValid() const;
    // Makes the context current on the panel's surface (its picture buffer when the
    // contents are preserved); makes the context first if need be.
    void makeCurrent();
    void doneCurrent();
    // Draws a frame now, as a repaint does, and returns it (empty without a context).
    QImage grabFramebuffer();

    // The panel's own window: exposed while it can be seen.
    QWindow* Surface() const;
    bool Exposed() const;
    // Frames presented on screen since creation.
    std::uint64_t FramesPresented() const { return FFrames; }

protected:
    // Called once the context exists (null when it could not be created).
    virtual void ContextCreated(QOpenGLContext* context);
    // Draws; the default calls OnPaint.
    virtual void PaintPanel();

    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool InPaint() const { return FInPaint; }

private:
    friend class TPanelSurface;
    bool EnsureContext();
    void BindPicture();
    void PaintGL();
    // Draws and presents one frame (the surface is exposed).
    void Render();

    // The top-level window whose first exposure the panel's window waits for (Wayland).
    QPointer<QWindow> FWatchedTop;
    TOpenGLPanel* FShared = nullptr;
    const bool FPreserve;
    TPanelSurface* FSurface;
    QWidget* FContainer;
    std::unique_ptr<QOpenGLContext> FContext;
    std::unique_ptr<QOpenGLFramebufferObject> FPicture;
    bool FInPaint = false;
    bool FContextFailed = false;
    // The next frame shows the kept picture without drawing.
    bool FPresentOnly = false;
    std::uint64_t FFrames = 0;
};

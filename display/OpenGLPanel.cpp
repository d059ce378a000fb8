/*
 * Hosts the OpenGL context on a native window that sits inside the widget through a window
 * container; that window calls Render when it is exposed and when an update it asked for arrives.
 * Render creates the context on first use, binds either the window's own buffer or a kept
 * framebuffer object, runs the paint step unless only a present is pending, copies a kept picture
 * onto the window and swaps. Invalidate and SwapBuffers schedule that path, while RepaintNow runs
 * it at once. FInPaint makes repaint requests from inside the paint step do nothing. On Wayland
 * the panel also watches its top-level window so that a child window that was never exposed can be
 * shown again.
 */
#include "display/OpenGLPanel.h"

#include "platform/MessageBox.h"

#include <QExposeEvent>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QResizeEvent>
#include <QWindow>

#include <GL/gl.h>

#include <stdexcept>

// The panel's native window: it draws when exposed and when an update was asked for.
class TPanelSurface : public QWindow {
public:
    // The surface type has to be OpenGL before the native window is created, or the context cannot
    // be made current on it.
    explicit TPanelSurface(TOpenGLPanel* owner) : FOwner(owner) { setSurfaceType(QSurface::OpenGLSurface); }

protected:
    void exposeEvent(QExposeEvent*) override {
        if (isExposed()) FOwner->Render();
    }
    // A resize does not draw directly; it goes through the same update request that Invalidate
    // uses.
    void resizeEvent(QResizeEvent*) override { requestUpdate(); }
    bool event(QEvent* event) override {
        // Update requests come from requestUpdate in Invalidate, resizeEvent and grabFramebuffer,
        // and each one renders one frame.
        if (event->type() == QEvent::UpdateRequest) {
            FOwner->Render();
            return true;
        }
        return QWindow::event(event);
    }

private:
    TOpenGLPanel* FOwner;
};

// The container takes ownership of the surface window and is kept the size of the panel in
// resizeEvent. The panel starts at 120 by 120.
TOpenGLPanel::TOpenGLPanel(QWidget* parent, bool preserveContents)
    : QWidget(parent), FPreserve(preserveContents), FSurface(new TPanelSurface(this)) {
    FSurface->setFormat(RequestedFormat());
    FContainer = QWidget::createWindowContainer(FSurface, this);
    setGeometry(0, 0, 120, 120);
    FContainer->setGeometry(rect());
}

TOpenGLPanel::~TOpenGLPanel() {
    // The picture buffer belongs to the context: free it while the context is current.
    if (FContext && FContext->makeCurrent(FSurface)) {
        FPicture.reset();
        FContext->doneCurrent();
    }
    // The context is freed after the picture buffer; when it could not be made current the picture
    // is left to the unique_ptr.
    FContext.reset();
}

QSurfaceFormat TOpenGLPanel::RequestedFormat() const {
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    if (OpenGLMajorVersion > 0)
        f.setVersion(OpenGLMajorVersion, OpenGLMinorVersion);
    else
        f.setVersion(2, 1);  // immediate mode, display lists and glBitmap need the fixed-function pipeline
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setRedBufferSize(RedBits);
    f.setGreenBufferSize(GreenBits);
    f.setBlueBufferSize(BlueBits);
    f.setAlphaBufferSize(AlphaBits);
    f.setDepthBufferSize(DepthBits);
    f.setStencilBufferSize(StencilBits);
    // A MultiSampling value of 1 or less asks for no multisample buffer (0 samples), and 4 asks
    // for 4.
    f.setSamples(MultiSampling > 1 ? MultiSampling : 0);
    f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    // The views pace their own frames. On Wayland a swap would otherwise wait on the GUI
    // thread for the compositor's next frame (16 ms at 60 Hz) with every frame of every view.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) f.setSwapInterval(0);
    return f;
}

// This keeps sharing one level deep: a panel can share another only if that other shares no panel.
void TOpenGLPanel::SetSharedControl(TOpenGLPanel* other) {
    if (other == this) throw std::logic_error("A control can not be shared by itself.");
    if (other && other->FShared)
        throw std::logic_error("Target control is sharing too. A sharing control can not be shared.");
    FShared = other;
}

// OnMakeCurrent can refuse. Success also requires the panel's own context to be current
// afterwards, because makeCurrent returns silently when no context could be made.
bool TOpenGLPanel::MakeCurrent() {
    if (OnMakeCurrent && !OnMakeCurrent()) return false;
    makeCurrent();
    return FContext && QOpenGLContext::currentContext() == FContext.get();
}

// Nothing is swapped here. The buffers are swapped by the Render call that the scheduled repaint
// makes.
void TOpenGLPanel::SwapBuffers() { Invalidate(); }

void TOpenGLPanel::ReleaseContext() { doneCurrent(); }

void TOpenGLPanel::Invalidate() {
    if (FInPaint) return;
    // Clearing the flag means the next frame draws anew, even if a grab had asked for a present
    // only.
    FPresentOnly = false;
    FSurface->requestUpdate();
}

void TOpenGLPanel::RepaintNow() {
    if (FInPaint) return;
    // Render returns early on a surface that is not exposed, so the repaint is scheduled for when
    // it can be seen.
    if (!FSurface->isExposed()) {
        Invalidate();
        return;
    }
    FPresentOnly = false;
    Render();
}

bool TOpenGLPanel::isValid() const { return FContext && FContext->isValid(); }

QWindow* TOpenGLPanel::Surface() const { return FSurface; }

bool TOpenGLPanel::Exposed() const { return FSurface->isExposed(); }

// Creation is tried once. After a failure FContextFailed makes every later call return false
// without a retry, so the message in ContextCreated is shown once. The native window must exist
// before the context can be made current on it.
bool TOpenGLPanel::EnsureContext() {
    if (FContext) return true;
    if (FContextFailed) return false;
    FSurface->create();
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(RequestedFormat());
    if (!context->create() || !context->makeCurrent(FSurface)) {
        FContextFailed = true;
        ContextCreated(nullptr);
        return false;
    }
    FContext = std::move(context);
    ContextCreated(FContext.get());
    return true;
}

void TOpenGLPanel::BindPicture() {
    if (!FPreserve) {
        QOpenGLFramebufferObject::bindDefault();
        return;
    }
    const qreal r = devicePixelRatioF();
    const QSize size(std::max(1, static_cast<int>(width() * r)), std::max(1, static_cast<int>(height() * r)));
    if (!FPicture || FPicture->size() != size) FPicture = std::make_unique<QOpenGLFramebufferObject>(size);
    FPicture->bind();
}

void TOpenGLPanel::makeCurrent() {
    if (!EnsureContext()) return;
    FContext->makeCurrent(FSurface);
    BindPicture();
}

void TOpenGLPanel::doneCurrent() {
    if (FContext) FContext->doneCurrent();
}

void TOpenGLPanel::ContextCreated(QOpenGLContext* context) {
    if (!context) ShowMessage("The effect view cannot be drawn: OpenGL gave it no drawing context.", TMessageKind::Error);
}

void TOpenGLPanel::PaintPanel() {
    if (OnPaint) OnPaint();
}

void TOpenGLPanel::PaintGL() {
    // The flag spans the paint step, so Invalidate or RepaintNow called from OnPaint does nothing.
    FInPaint = true;
    if (AutoResizeViewport) {
        const qreal r = devicePixelRatioF();
        glViewport(0, 0, static_cast<GLsizei>(width() * r), static_cast<GLsizei>(height() * r));
    }
    PaintPanel();
    FInPaint = false;
}

// FPresentOnly, which grabFramebuffer sets, skips the drawing. A kept picture is then copied over
// the whole window buffer at the same size. FFrames counts every swap.
void TOpenGLPanel::Render() {
    if (!FSurface->isExposed()) return;
    makeCurrent();
    if (!FContext) return;
    if (!FPresentOnly) PaintGL();
    FPresentOnly = false;
    if (FPicture) {
        const QRect all(QPoint(0, 0), FPicture->size());
        QOpenGLFramebufferObject::blitFramebuffer(nullptr, all, FPicture.get(), all);
    }
    FContext->swapBuffers(FSurface);
    ++FFrames;
}

// With kept contents the grab paints into the kept picture and adds to it. Without kept contents
// it paints into a temporary buffer of the widget's device size, which is freed on return.
QImage TOpenGLPanel::grabFramebuffer() {
    if (!EnsureContext()) return {};
    FContext->makeCurrent(FSurface);
    QImage image;
    if (FPreserve) {
        BindPicture();
        PaintGL();
        image = FPicture->toImage();
    } else {
        const qreal r = devicePixelRatioF();
        QOpenGLFramebufferObject frame(std::max(1, static_cast<int>(width() * r)), std::max(1, static_cast<int>(height() * r)));
        frame.bind();
        PaintGL();
        image = frame.toImage();
        frame.release();
    }
    // The screen shows what was grabbed: a kept picture as it is, any other drawn anew.
    if (FPreserve) {
        // The kept picture already holds the new frame, so the next frame only shows it; drawing
        // again would add to it a second time.
        FPresentOnly = true;
        FSurface->requestUpdate();
    } else {
        Invalidate();
    }
    return image;
}

void TOpenGLPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FContainer->setGeometry(rect());
}

void TOpenGLPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // On Wayland a child window shown before its top-level window was first exposed is
    // never exposed itself: it is shown anew once the top-level window is.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    QWindow* top = window()->windowHandle();
    // Only one top-level window is watched at a time. When the panel is shown under a different
    // one, the filter moves to it.
    if (!top || top == FWatchedTop) return;
    if (FWatchedTop) FWatchedTop->removeEventFilter(this);
    FWatchedTop = top;
    top->installEventFilter(this);
}

bool TOpenGLPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FWatchedTop && event->type() == QEvent::Expose && FWatchedTop->isExposed() &&
        FSurface->isVisible() && !FSurface->isExposed()) {
        // After the top-level window has handled its exposure.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The state is checked again because the surface may have been exposed or hidden
                // before this queued call ran. Hiding and showing the window again makes it get
                // exposed.
                if (!FSurface->isVisible() || FSurface->isExposed()) return;
                FSurface->hide();
                FSurface->show();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

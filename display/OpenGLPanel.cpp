#include "display/OpenGLPanel.h"

#include "platform/MessageBox.h"

#include <QOpenGLContext>
#include <QShowEvent>

#include <GL/gl.h>

#include <stdexcept>

TOpenGLPanel::TOpenGLPanel(QWidget* parent) : QOpenGLWidget(parent) {
    setGeometry(0, 0, 120, 120);
    setFormat(RequestedFormat());
}

TOpenGLPanel::~TOpenGLPanel() = default;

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
    f.setSamples(MultiSampling > 1 ? MultiSampling : 0);
    f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return f;
}

void TOpenGLPanel::SetSharedControl(TOpenGLPanel* other) {
    if (other == this) throw std::logic_error("A control can not be shared by itself.");
    if (other && other->FShared)
        throw std::logic_error("Target control is sharing too. A sharing control can not be shared.");
    // Qt shares the contexts of all GL widgets of one window; this records the wish.
    FShared = other;
}

bool TOpenGLPanel::MakeCurrent() {
    if (OnMakeCurrent && !OnMakeCurrent()) return false;
    makeCurrent();
    return context() && QOpenGLContext::currentContext() == context();
}

void TOpenGLPanel::SwapBuffers() {
    if (!FInPaint) update();
}

void TOpenGLPanel::ReleaseContext() { doneCurrent(); }

void TOpenGLPanel::Invalidate() {
    if (!FInPaint) update();
}

void TOpenGLPanel::ContextCreated(QOpenGLContext* context) {
    if (!context) ShowMessage("LOpenGLCreateContext: context creation failed", TMessageKind::Error);
}

void TOpenGLPanel::PaintPanel() {
    if (OnPaint) OnPaint();
}

void TOpenGLPanel::initializeGL() {
    FContextChecked = true;
    ContextCreated(context() && context()->isValid() ? context() : nullptr);
}

void TOpenGLPanel::paintGL() {
    FInPaint = true;
    if (AutoResizeViewport) {
        const qreal r = devicePixelRatioF();
        glViewport(0, 0, static_cast<GLsizei>(width() * r), static_cast<GLsizei>(height() * r));
    }
    PaintPanel();
    FInPaint = false;
}

void TOpenGLPanel::showEvent(QShowEvent* event) {
    if (!FContextChecked) {
        // A context that cannot be made never reaches initializeGL: find out here instead.
        if (!context()) setFormat(RequestedFormat());
        QOpenGLContext probe;
        probe.setFormat(RequestedFormat());
        if (!probe.create()) {
            FContextChecked = true;
            ContextCreated(nullptr);
        }
    }
    QOpenGLWidget::showEvent(event);
}

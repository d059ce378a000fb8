// The Qt application for the OpenGL view tests (run under Xvfb) and frame helpers.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

// The absolute path of a source file named by __FILE__, which a compiler cache may have
// made relative to the build folder (two levels above the test executables).
inline std::filesystem::path SourcePath(const char* file) {
    const std::filesystem::path p(file);
    if (p.is_absolute()) return p;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / ".." / p;
}

inline void EnsureDisplayApp() {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("display_tests"), nullptr};
    static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    (void)app;
}

// A first member that makes the application before any widget of a fixture.
struct TDisplayAppGuard {
    TDisplayAppGuard() { EnsureDisplayApp(); }
};

inline void ProcessEventsFor(int ms) {
    QElapsedTimer t;
    t.start();
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (t.elapsed() < ms);
}

// Processes events until the condition holds (a window shown on a Wayland compositor is
// exposed only after the compositor's answer, later than on X), at most timeoutMs.
template <typename Condition>
bool ProcessEventsUntil(Condition done, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

inline std::vector<double> SineBlock(double amplitude, double frequency, double rate = 44100.0, double phase = 0.0) {
    std::vector<double> b(512);
    for (int i = 0; i < 512; ++i) b[i] = amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate + phase);
    return b;
}

inline bool IsYellow(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 60; }

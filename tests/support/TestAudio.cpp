#include "support/TestAudio.h"

#include <numbers>

TMessageRecorder::TMessageRecorder() {
    FPrevious = SetMessageHandler([this](TMessageKind, const std::string& text) { Messages.push_back(text); });
}

TMessageRecorder::~TMessageRecorder() { SetMessageHandler(FPrevious); }

double Rms(const std::vector<double>& x) {
    if (x.empty()) return 0.0;
    double sum = 0.0;
    for (double v : x) sum += v * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

double ToneAmplitude(const std::vector<double>& x, double frequency, double rate) {
    double c = 0.0, s = 0.0;
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    for (std::size_t n = 0; n < x.size(); ++n) {
        c += x[n] * std::cos(w * static_cast<double>(n));
        s += x[n] * std::sin(w * static_cast<double>(n));
    }
    return 2.0 * std::hypot(c, s) / static_cast<double>(x.size());
}

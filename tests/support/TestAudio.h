// Helpers shared by the tests: message capture, signals and measurements.
#pragma once

#include "platform/MessageBox.h"

#include <cmath>
#include <string>
#include <vector>

// Records every message shown while it lives, instead of raising a dialog.
class TMessageRecorder {
public:
    TMessageRecorder();
    ~TMessageRecorder();
    std::vector<std::string> Messages;

private:
    TMessageHandler FPrevious;
};

// Root mean square of a signal.
double Rms(const std::vector<double>& x);

// Amplitude of the component at `frequency` (least-squares fit of a sine and a cosine).
double ToneAmplitude(const std::vector<double>& x, double frequency, double rate);

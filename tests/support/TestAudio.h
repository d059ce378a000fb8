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

// True when PortAudio offers an output device (tests of the no-device case skip then).
bool MachineHasOutputDevice();

// Records what the private JACK server plays for `seconds` (jack_capture on the
// system playback ports) and returns it channel by channel. Empty on failure.
std::vector<std::vector<double>> CaptureJackOutput(double seconds);

// Reads a sound file channel by channel as doubles (libsndfile); empty on failure.
std::vector<std::vector<double>> ReadSoundFile(const std::string& path, int* rate = nullptr);

// The part of a channel after its leading silence (|x| <= threshold).
std::vector<double> AfterLeadingSilence(const std::vector<double>& x, double threshold = 1e-4);

// Helpers shared by the tests: message capture, signals and measurements.
#pragma once

#include "platform/MessageBox.h"

#include <cmath>
#include <cstdint>
#include <functional>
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

// Tone amplitude and RMS measured chunk by chunk and reported as the median: what a
// device played, robust against a rare block the scheduler of a busy machine drops
// (a wrong level, pitch or signal still moves the median).
double MedianToneAmplitude(const std::vector<double>& x, double frequency, double rate, std::size_t chunk = 4096);
double MedianRms(const std::vector<double>& x, std::size_t chunk = 4096);

class TBasicPortAudioIO;
// Reopens the stream on the JACK host interface's own device (PortAudio's default
// host, ALSA, reaches the server through a plugin with a buffer thread of its own,
// which a busy machine can starve). False when there is no JACK host.
bool ReopenOnJackHost(TBasicPortAudioIO& io);

// Records what the private JACK server plays for `seconds` (jack_capture on the
// system playback ports) and returns it channel by channel. Empty on failure.
std::vector<std::vector<double>> CaptureJackOutput(double seconds);

// Waits (up to 10 s) until a running jack_capture has its ports on the server.
bool WaitForJackCapture();

// Writes interleaved 16-bit frames as a WAV file; false on failure.
bool WriteWav16(const std::string& path, int rate, int channels, const std::vector<std::int16_t>& samples);

// Writes interleaved samples (full scale 1.0) in a libsndfile format such as
// SF_FORMAT_WAV | SF_FORMAT_FLOAT; false on failure.
bool WriteSoundFile(const std::string& path, int rate, int channels, int format, const std::vector<double>& samples);

// Reads a sound file channel by channel as doubles (libsndfile); empty on failure.
std::vector<std::vector<double>> ReadSoundFile(const std::string& path, int* rate = nullptr);

// What the player hands on of a file at `rate`: its frames as libsndfile reads them
// as floats, made stereo (mono on both sides, further channels left out) and
// converted in one piece (libsoxr at very high quality) when its rate differs.
std::vector<float> PlayedFrames(const std::string& path, std::uint32_t rate);

// The part of a channel after its leading silence (|x| <= threshold).
std::vector<double> AfterLeadingSilence(const std::vector<double>& x, double threshold = 1e-4);

// Writes a 16-bit PCM WAV file whose frame f carries sample(f, c) on channel c;
// returns the path (empty on failure).
std::string WriteWav16(const std::string& path, int rate, int channels, std::int64_t frames,
                       const std::function<std::int16_t(std::int64_t frame, int channel)>& sample);

// Two tones, one a channel, at 0.3 (left) and 0.2 (right) of full scale.
struct TTwoTones {
    double Left, Right;  // frequencies
};
// A stereo 16-bit file at 44100 Hz of the two tones; returns the path (empty on failure).
std::string WriteTwoTones(const std::string& path, TTwoTones tones, double seconds);
// What the device played (one vector a channel) carries the two tones at their
// levels, after its leading silence; with `rms`, each channel's RMS matches too.
void ExpectPlayed(const std::vector<std::vector<double>>& captured, TTwoTones tones, bool rms = true);

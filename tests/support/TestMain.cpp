// The tests' main: outside a private JACK session (tests/jack-session.sh) PortAudio
// gets no device at all, also when a test binary is run by hand on a desktop, so
// that no test plays through the machine's own sound card.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("WAVORY_JACK_RATE")) {
        setenv("ALSA_CONFIG_PATH", WAVORY_ALSA_CONF, 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("JACK_DEFAULT_SERVER", "wavory-none", 1);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

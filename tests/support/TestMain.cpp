// The tests' main: outside a private JACK or PipeWire session (tests/jack-session.sh,
// tests/pipewire-session.sh) no test reaches a sound server or card at all, also
// when a test binary is run by hand on a desktop, so that no test plays through the
// machine's own sound card.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("WAVORY_JACK_RATE") && !std::getenv("WAVORY_PIPEWIRE_SESSION")) {
        setenv("ALSA_CONFIG_PATH", WAVORY_ALSA_CONF, 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("JACK_DEFAULT_SERVER", "wavory-none", 1);
    }
    if (!std::getenv("WAVORY_PIPEWIRE_SESSION")) setenv("PIPEWIRE_REMOTE", "wavory-none", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

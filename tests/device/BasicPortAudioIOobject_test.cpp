/*
 * Tests the PortAudio I/O object in a session with no audio device. They check the defaults right
 * after construction, the failing open and the messages it sends, and how CPU load and stream time
 * are turned into text. They also cover the version and host-API strings and two free helpers that
 * read device-list entries. A TMessageRecorder in each test collects every message sent while it
 * lives, so the test can compare them exactly.
 */
#include "device/PortaudioIOobject.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

// These run without any audio server: PortAudio lists no devices at all.
class NoDevice : public ::testing::Test {};

TEST_F(NoDevice, OpeningGivesTheMessagesAndLeavesTheStreamClosed) {
    TMessageRecorder recorder;
    {
        TPortaudioIO io(PortaudioCallback);
        EXPECT_FALSE(io.PA_IsRunning());
        EXPECT_EQ(io.Stream(), nullptr);
        EXPECT_EQ(io.PA_OutputDevice, -1);
        EXPECT_EQ(io.PA_SampleRate, 44100u);
        // With no device listed, the output device stays at -1 and the rate at 44100, and opening
        // returns -2 instead of a stream.
        EXPECT_EQ(io.PA_open_and_start_Stream(), -2);
    }
    // Each attempt says it once, in plain words; closing a stream that never opened says nothing more.
    const std::vector<std::string> expected = {"There is no audio output device: Wavory cannot play sound.",
                                               "There is no audio output device: Wavory cannot play sound."};
    EXPECT_EQ(recorder.Messages, expected);
}

TEST_F(NoDevice, LoadAndClockTexts) {
    TMessageRecorder recorder;
    TPortaudioIO io(PortaudioCallback);
    // The load is a fraction shown as a percent with one decimal and a comma: 0.0049 is 0.49 %,
    // which rounds to "0,5 %".
    const std::pair<double, const char*> loads[] = {{0, "0,0 %"}, {0.0049, "0,5 %"}, {0.1234, "12,3 %"}, {1, "100,0 %"}};
    for (const auto& [load, text] : loads) {
        io.CpuLoad = load;
        EXPECT_EQ(io.PA_CpuLoadStr(), text);
    }
    // Seconds become h:mm:ss with an unpadded hour that does not wrap: 3725 is 1 h 2 min 5 s,
    // giving "1:02:05", and 86400 gives "24:00:00".
    const std::pair<int, const char*> times[] = {{0, "0:00:00"}, {59, "0:00:59"}, {3725, "1:02:05"}, {86400, "24:00:00"}};
    for (const auto& [seconds, text] : times) {
        io.StreamTime = seconds;
        EXPECT_EQ(io.PA_TimeStr(), text);
    }
    EXPECT_EQ(io.GetVersionInt(), "PA version int:   " + std::to_string(Pa_GetVersion()));
    // rfind at position 0 checks only the prefix, since the text after it is whatever the library
    // reports.
    EXPECT_EQ(io.GetVersionText().rfind("PA version text:   \r\n", 0), 0u);
    EXPECT_EQ(io.GetHostAPIcountStr(), "Host API count (ok if positive): " + std::to_string(io.PA_HostAPIcount()));
}

TEST(DeviceLists, DeviceNumberIsReadFromTheStartOfTheEntry) {
    EXPECT_EQ(DeviceNumberFromEntry("12 = Speakers"), 12);
    EXPECT_EQ(DeviceNumberFromEntry("3 = hw:0,0"), 3);
    // An entry that does not start with a number, or is empty, gives 0.
    EXPECT_EQ(DeviceNumberFromEntry("Speakers"), 0);
    EXPECT_EQ(DeviceNumberFromEntry(""), 0);
}

TEST(DeviceLists, HostNamesAreShortened) {
    EXPECT_EQ(ShortHostAPIName("JACK Audio Connection Kit"), "JACK");
    EXPECT_EQ(ShortHostAPIName("Windows DirectSound"), "DirectX");
    EXPECT_EQ(ShortHostAPIName("Windows WASAPI"), "WASAPI");
    EXPECT_EQ(ShortHostAPIName("Windows WDM-KS"), "WDM-KS");
    // A name with no short form passes through unchanged.
    EXPECT_EQ(ShortHostAPIName("ALSA"), "ALSA");
}

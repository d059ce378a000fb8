/*
 * Checks how ChooseAudio picks the audio way at start: a named interface or device wins, then the
 * remembered interface, then PipeWire or JACK if one answers, else PortAudio. Each case feeds
 * command-line options, optional remembered settings and a set of answering servers to
 * ChooseAudio, then checks the kind, output device and note.
 */
#include "app/AudioChoice.h"

#include <gtest/gtest.h>

#include <set>

// The way the program takes at its start, by what was named, remembered and answers.
TEST(AudioChoice, NamedThenRememberedThenTheFirstServerThatAnswers) {
    using K = TBackendKind;
    struct Case {
        const char* why;
        QString host, device;             // on the command line
        std::optional<QString> remembered;  // the remembered interface
        std::set<K> answering;
        K kind;
        std::string output;
        // Only the case where the remembered PipeWire does not answer expects a non-empty Note.
        bool note;
    };
    const Case cases[] = {
        {"nothing answers", {}, {}, {}, {}, K::PortAudio, "", false},
        {"PipeWire first", {}, {}, {}, {K::PipeWire, K::Jack}, K::PipeWire, "", false},
        {"then JACK", {}, {}, {}, {K::Jack}, K::Jack, "", false},
        {"remembered JACK beside PipeWire", {}, {}, QString("JACK"), {K::PipeWire, K::Jack}, K::Jack, "speakers", false},
        {"remembered PortAudio interface", {}, {}, QString("ALSA"), {K::PipeWire}, K::PortAudio, "", false},
        {"remembered but silent", {}, {}, QString("PipeWire"), {K::Jack}, K::Jack, "", true},
        {"named PipeWire", "pipewire", "testsink", {}, {}, K::PipeWire, "testsink", false},
        {"named one of PortAudio's", "ALSA", {}, QString("PipeWire"), {K::PipeWire}, K::PortAudio, "", false},
        {"a device of PortAudio's only", {}, "system", {}, {K::Jack}, K::PortAudio, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TCommandLineOptions options;
        options.Host = c.host;
        options.Device = c.device;
        std::optional<TWavorySettings> remembered;
        if (c.remembered) {
            remembered.emplace();
            remembered->HostAPI = *c.remembered;
            // Each remembered case uses "speakers", so an expected output of "speakers" shows the
            // remembered device was kept, and an empty one shows it was dropped.
            remembered->OutputDevice = "speakers";
        }
        const TAudioChoice choice =
            ChooseAudio(options, remembered, [&](K kind) { return c.answering.count(kind) > 0; });
        EXPECT_EQ(choice.Kind, c.kind);
        EXPECT_EQ(choice.Config.Output, c.output);
        EXPECT_EQ(!choice.Note.empty(), c.note) << choice.Note;
    }
}

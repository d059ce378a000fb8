// What the audio libraries print on standard error, held back when it repeats.
//
// A library thread that fails in a loop can print the same line hundreds of
// thousands of times a second (PortAudio's ALSA host when the sound server behind
// the ALSA device goes away: hundreds of megabytes in seconds). Standard error is
// then routed through a small filter process: a line repeated is written once,
// followed by how often it came again; while a flood lasts, the filter reads
// slowly, so that the looping thread waits in its writes instead of taking a core.
// The filter is a process of its own so that nothing written before a crash is
// lost, and it ends when the last writer has ended; at a normal exit the program
// waits (at most half a second) until the filter has written everything.
#pragma once

#include <cstddef>
#include <string_view>

// Routes standard error through the filter, once per process (later calls do
// nothing). Off in sanitizer builds, whose reports go straight out, and when
// WAVORY_STDERR_FILTER=0. Best called early, before other threads print.
void HoldBackRepeatedLibraryMessages();

// The filter's rule for a stream of text: complete lines go out once; a line that
// repeats the one before is counted, and the count goes out before the next
// different line, at the end, or every `summaryEveryMs` of a continuing flood.
// Allocates nothing (it runs in a process forked from a threaded one).
class TRepeatCollapser {
public:
    using TWrite = void (*)(void* context, const char* text, std::size_t size);
    TRepeatCollapser(TWrite write, void* context, long long summaryEveryMs = 10000)
        : FWrite(write), FContext(context), FSummaryEveryMs(summaryEveryMs) {}
    // Takes text as it comes (any split); nowMs: a monotonic clock.
    void Take(const char* text, std::size_t size, long long nowMs);
    // The end of the input: what is pending goes out.
    void Finish();
    // Repeats seen since the last summary (for the reader's pace).
    unsigned long long PendingRepeats() const { return FRepeats; }

private:
    void Line(const char* text, std::size_t size, long long nowMs);
    void Summary();

    static constexpr std::size_t kLine = 4096;
    TWrite FWrite;
    void* FContext;
    long long FSummaryEveryMs;
    char FPartial[kLine];
    std::size_t FPartialSize = 0;
    char FLast[kLine];
    std::size_t FLastSize = 0;
    bool FHaveLast = false;
    unsigned long long FRepeats = 0;
    long long FSummaryAtMs = 0;
};

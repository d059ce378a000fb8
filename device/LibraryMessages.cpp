#include "device/LibraryMessages.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void WriteAll(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Formats an unsigned number without the C library's locale-aware printf.
std::size_t FormatNumber(unsigned long long value, char* out) {
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// The filter process: standard input is the pipe, standard error the real one.
[[noreturn]] void RunFilter() {
    TRepeatCollapser collapser([](void*, const char* text, std::size_t size) { WriteAll(2, text, size); }, nullptr);
    static char buffer[65536];
    unsigned long long paced = 0;
    for (;;) {
        const ssize_t n = read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        collapser.Take(buffer, static_cast<std::size_t>(n), MonotonicMs());
        // A flood: read slowly, so that the thread that loops waits in its writes.
        if (collapser.PendingRepeats() > paced + 1000) {
            paced = collapser.PendingRepeats();
            const timespec pause{0, 100'000'000};
            nanosleep(&pause, nullptr);
        } else if (collapser.PendingRepeats() < paced) {
            paced = 0;
        }
    }
    collapser.Finish();
    _exit(0);
}

std::atomic<bool> installed{false};
int realStderr = -1;
pid_t filter = -1;

// At the program's end what it wrote has passed the filter before the program is
// gone: a reader of its output that stops at its exit sees all of it.
void FinishFilter() {
    std::fflush(stderr);
    dup2(realStderr, 2);
    close(realStderr);
    for (int i = 0; i < 100 && waitpid(filter, nullptr, WNOHANG) == 0; ++i) {
        const timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

void TRepeatCollapser::Take(const char* text, std::size_t size, long long nowMs) {
    for (std::size_t i = 0; i < size; ++i) {
        if (FPartialSize < kLine) FPartial[FPartialSize++] = text[i];
        if (text[i] == '\n' || FPartialSize == kLine) {
            Line(FPartial, FPartialSize, nowMs);
            FPartialSize = 0;
        }
    }
}

void TRepeatCollapser::Line(const char* text, std::size_t size, long long nowMs) {
    if (FHaveLast && size == FLastSize && std::memcmp(text, FLast, size) == 0) {
        if (FRepeats++ == 0) FSummaryAtMs = nowMs + FSummaryEveryMs;
        if (nowMs >= FSummaryAtMs) {
            Summary();
            FSummaryAtMs = nowMs + FSummaryEveryMs;
        }
        return;
    }
    Summary();
    FWrite(FContext, text, size);
    std::memcpy(FLast, text, size);
    FLastSize = size;
    FHaveLast = true;
}

void TRepeatCollapser::Summary() {
    if (FRepeats == 0) return;
    char text[64];
    std::size_t n = 0;
    const char before[] = "[the line above came ";
    const char after[] = " more times]\n";
    std::memcpy(text, before, sizeof before - 1);
    n += sizeof before - 1;
    n += FormatNumber(FRepeats, text + n);
    std::memcpy(text + n, after, sizeof after - 1);
    n += sizeof after - 1;
    FWrite(FContext, text, n);
    FRepeats = 0;
}

void TRepeatCollapser::Finish() {
    if (FPartialSize > 0) {
        Summary();
        FWrite(FContext, FPartial, FPartialSize);
        FPartialSize = 0;
        FHaveLast = false;
    }
    Summary();
}

void HoldBackRepeatedLibraryMessages() {
    if (kSanitized || installed.exchange(true)) return;
    if (const char* off = std::getenv("WAVORY_STDERR_FILTER"); off && std::strcmp(off, "0") == 0) return;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return;
    }
    if (child == 0) {
        // Only what is safe after a fork in a threaded process, from here on.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_IGN);
        dup2(pipeFds[0], 0);
        // No other descriptor of the program stays open in here: a server must see
        // the program's connections close when the program closes them.
        close_range(3, ~0U, 0);
        RunFilter();
    }
    close(pipeFds[0]);
    filter = child;
    realStderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    // Nothing written is lost: whatever is in the pipe when the program ends is still read.
    dup2(pipeFds[1], 2);
    close(pipeFds[1]);
    std::atexit(FinishFilter);
}

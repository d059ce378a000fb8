// Every posted message of the program, numbered from the platform's first user
// message. A number names one message only: the check below refuses a clash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

constexpr std::uint32_t WM_USER = 1024;

// Recording thread -> engine control panel, every 48th cycle.
constexpr std::uint32_t UM_REC_ALIVE = WM_USER + 262;     // 1286
// Audio object -> its strip: the held levels start anew.
constexpr std::uint32_t UM_LEVELSRESET = WM_USER + 263;   // 1287
// Recording thread -> engine control panel: object wParam's recording (session lParam) ended by itself.
constexpr std::uint32_t UM_REC_STOPPED = WM_USER + 264;   // 1288
// Stream object -> whoever rests it: the stream was woken from its rest.
constexpr std::uint32_t UM_STREAMAWAKE = WM_USER + 265;   // 1289
// An armed signal wake -> the sleeping reader that armed it: a block carries a signal.
constexpr std::uint32_t UM_SIGNALWAKE = WM_USER + 266;    // 1290
// Device backend -> its owner: events are waiting in the backend (TakeEvents).
constexpr std::uint32_t UM_AUDIOBACKEND = WM_USER + 267;  // 1291
// Main window -> itself, at the end of its first show.
constexpr std::uint32_t UM_PLAYPARAM = WM_USER + 1000;    // 2024
// Channel strip -> mixer window (wParam the strip's handle, lParam 1 start, 0 stop).
constexpr std::uint32_t UM_RECORD = WM_USER + 1024;       // 2048
// File player -> player strip: act as the start/pause button.
constexpr std::uint32_t UM_PLAYNEXT = WM_USER + 1111;     // 2135
// The pass -> the transport (wParam the epoch, lParam the track): the stream of the
// epoch has played out; the next track of a play list began.
constexpr std::uint32_t UM_TRACKENDED = WM_USER + 1112;   // 2136
constexpr std::uint32_t UM_TRACKCHANGED = WM_USER + 1113; // 2137
// Track loader -> the transport: reports are ready to take.
constexpr std::uint32_t UM_LOADERREPORT = WM_USER + 1114; // 2138
// Interface selector -> engine control panel: stream stopped for editing, stream restarted.
constexpr std::uint32_t UM_APISELECTOR = WM_USER + 2100;  // 3124

namespace message_ids_detail {
constexpr std::uint32_t kAll[] = {UM_REC_ALIVE, UM_LEVELSRESET, UM_REC_STOPPED, UM_STREAMAWAKE, UM_SIGNALWAKE,
                                  UM_AUDIOBACKEND, UM_PLAYPARAM, UM_RECORD,      UM_PLAYNEXT,    UM_TRACKENDED,  UM_TRACKCHANGED,
                                  UM_LOADERREPORT, UM_APISELECTOR};
constexpr bool AllDistinct() {
    for (std::size_t i = 0; i < std::size(kAll); ++i)
        for (std::size_t j = i + 1; j < std::size(kAll); ++j)
            if (kAll[i] == kAll[j]) return false;
    return true;
}
static_assert(AllDistinct(), "two posted messages share a number");
}  // namespace message_ids_detail

// The program's log: lines for the log page, from any thread except the audio callback.
//
// Until a sink is attached (the main window's log page), lines are kept and handed
// to the sink when it arrives. The sink is always called on the GUI thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

using TLogSink = std::function<void(const std::string&)>;

void LogLine(std::string_view line);

// Attaches a sink (empty: detach) and replays the lines kept so far into it.
void SetLogSink(TLogSink sink);

// Every line logged since the start (or since ClearLogHistory), in order.
std::vector<std::string> LogHistory();
void ClearLogHistory();

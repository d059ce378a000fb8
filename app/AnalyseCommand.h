// `wavory analyse`: loudness and peaks of audio files and whole folders, printed as an
// aligned table, CSV or JSON. Files are measured on every core, one decoder each,
// streaming, with no window, no audio device and no display; results print in order
// as soon as every earlier file is done. Nothing is written into the files.
#pragma once

// Exit statuses besides 0 (all measured, and all passed when checked) and the usage
// error's (kUsageExitCode).
constexpr int kAnalyseCheckFailed = 1;
constexpr int kAnalyseFileErrors = 3;

// Runs the command with the arguments that follow the word "analyse".
int RunAnalyseCommand(int argc, const char* const* argv);

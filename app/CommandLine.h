// The program's command line: the options, what they print, and the files and
// folders to play. Parsed before any window exists, so that the options that only
// print something work without a display.
#pragma once

#include "device/AudioBackend.h"

#include <QString>
#include <QStringList>

struct TCommandLineOptions {
    // The files and folders to play, made absolute, in the order given.
    QStringList Files;
    // The audio interface and device for this run, as PortAudio names them; empty: the defaults.
    QString Host;
    QString Device;
    // Start from the default settings instead of the remembered ones.
    bool ResetSettings = false;
};

struct TCommandLine {
    // False: the program ends at once with ExitCode, after Output (to standard output)
    // and Errors (to standard error) have been printed.
    bool Run = true;
    int ExitCode = 0;
    QString Output;
    QString Errors;
    TCommandLineOptions Options;
};

// Exit code for a command line the program cannot follow (GNU: a usage error).
constexpr int kUsageExitCode = 2;

// Reads the arguments (the first is the program's own name). Looks at PortAudio only
// for --list-devices, --host and --device.
TCommandLine ParseCommandLine(const QStringList& arguments);

// The options of this run, for whoever needs them after the start (empty in tests).
const TCommandLineOptions& StartupOptions();
void SetStartupOptions(const TCommandLineOptions& options);

// "Wavory 1.23 (built 2021-05-15)" and the versions of the libraries, one a line.
QString VersionText();

// The interface names the settings and --host use for the direct ways: "PipeWire", "JACK".
bool IsDirectInterface(const QString& name, TBackendKind* kind = nullptr);

// Which way to the sound system the program takes at its start, and with which
// devices: the interface named on the command line, else the remembered one, else
// PipeWire when a PipeWire server answers, JACK when a JACK server answers, and
// PortAudio otherwise. PipeWire and JACK are reached directly (no device probed);
// any other interface name is one of PortAudio's.
#pragma once

#include "app/CommandLine.h"
#include "app/Settings.h"
#include "device/AudioBackend.h"
#include "device/BackendFactory.h"

#include <functional>
#include <optional>
#include <string>

struct TAudioChoice {
    TBackendKind Kind = TBackendKind::PortAudio;
    // The devices (endpoints) for PipeWire or JACK; PortAudio takes its own from
    // the startup options and the settings.
    TBackendConfig Config;
    // A line for the log when the remembered interface could not be had.
    std::string Note;
};

TAudioChoice ChooseAudio(const TCommandLineOptions& options, const std::optional<TWavorySettings>& remembered,
                         const std::function<bool(TBackendKind)>& serverAnswers = BackendServerAnswers);

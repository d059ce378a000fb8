// Files and folders named from outside (the command line, a second copy), checked
// as they stand on disk before anything is asked of the engine.
#pragma once

#include "app/Settings.h"
#include "platform/MessageBox.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class TBasicAudioEngine;

// The file-name test of everything that arrives from outside: every format the program plays.
bool IsSupportedAudioFileName(const QString& name);

// Why a name from outside cannot be played, in plain words, as it stands on disk ("it is
// a device, not a file", "the file does not exist"); empty for a file whose name says it
// is of a kind the program plays.
std::string WhyNameNotPlayable(const QString& name);

// "\"name\" cannot be played: why."
std::string RefusalText(const QString& name, const std::string& why);

struct TNamedFiles {
    std::vector<std::string> Playable;  // absolute paths, folders expanded, in order
    std::vector<std::string> Refused;   // one line each, as the user is told
    bool PlayList = false;              // several files or a folder: one after the other
};

TNamedFiles CheckNamedFiles(const QStringList& names);

// What the engine says while the files start, kept until a window can tell it.
using TEarlyMessages = std::vector<std::pair<TMessageKind, std::string>>;

// On PipeWire or JACK (the engine's stream opening) the files named on the command line
// start before the window system is reached and the window is built, most of the start:
// the remembered settings of what is heard first, then the files, at the server's rate.
// Only when every name plays: else false, and the window starts them and tells of the
// refused. True once asked for; the engine's messages meanwhile go to `messages`.
bool StartNamedFilesEarly(TBasicAudioEngine& engine, const QStringList& names,
                          const std::optional<TWavorySettings>& remembered, TEarlyMessages& messages);

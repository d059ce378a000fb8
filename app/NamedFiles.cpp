/*
 * Checks names handed in from outside against the disk before the engine hears of them, and plays
 * them before the window exists when the start allows it. CheckNamedFiles sorts each name into
 * absolute playable paths or refusal lines. A folder is expanded through AudioFilesInFolder, and a
 * file is tested by WhyNameNotPlayable and worded by RefusalText. StartNamedFilesEarly goes on
 * only when nothing was refused and something plays. It then waits for the stream rate, applies
 * the remembered settings, and opens the files while a temporary message handler collects what the
 * engine says.
 */
#include "app/NamedFiles.h"

#include "app/HeardSettings.h"
#include "engine/MainSoundEngineObject.h"
#include "files/AudioDecoder.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace {

// "WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3".
std::string FormatNames() {
    // Joins the names of AudioFormats: the first with nothing before it, the last with " or ", the
    // rest with ", ". Formats A, B and C give "A, B or C"; a single format gives just its name.
    std::string kinds;
    const auto& formats = AudioFormats();
    for (std::size_t i = 0; i < formats.size(); ++i)
        kinds += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + formats[i].Name;
    return kinds;
}

}  // namespace

bool IsSupportedAudioFileName(const QString& name) { return IsAudioFileName(name.toStdString()); }

std::string WhyNameNotPlayable(const QString& name) {
    // The disk test comes first, so a missing file or a device is named as such and not as a wrong
    // format; the name is passed as local file-name bytes.
    if (std::string why = WhyNotAFile(QFile::encodeName(name).toStdString()); !why.empty()) return why;
    if (!IsSupportedAudioFileName(name)) return "it is not a " + FormatNames() + " file";
    return {};
}

std::string RefusalText(const QString& name, const std::string& why) {
    return "\"" + name.toStdString() + "\" cannot be played: " + why + ".";
}

TNamedFiles CheckNamedFiles(const QStringList& names) {
    TNamedFiles named;
    bool folder = false;
    for (const QString& name : names) {
        const QFileInfo info(name);
        if (info.isDir()) {
            folder = true;
            const auto files = AudioFilesInFolder(info.absoluteFilePath().toStdString());
            // A folder without audio files still sets `folder`, so PlayList becomes true even when
            // this is the only name.
            if (files.empty())
                named.Refused.push_back(RefusalText(name, "it is a folder without " + FormatNames() + " files"));
            named.Playable.insert(named.Playable.end(), files.begin(), files.end());
        } else if (const std::string why = WhyNameNotPlayable(name); !why.empty()) {
            named.Refused.push_back(RefusalText(name, why));
        } else {
            named.Playable.push_back(info.absoluteFilePath().toStdString());
        }
    }
    // One file alone plays by itself; two or more files, or any folder even if it holds a single
    // file, make a play list.
    named.PlayList = folder || named.Playable.size() > 1;
    return named;
}

bool StartNamedFilesEarly(TBasicAudioEngine& engine, const QStringList& names,
                          const std::optional<TWavorySettings>& remembered, TEarlyMessages& messages) {
    if (names.isEmpty()) return false;
    TNamedFiles named = CheckNamedFiles(names);
    // Any refusal leaves the start to the window, which is the one that can tell the user of it.
    if (!named.Refused.empty() || named.Playable.empty()) return false;
    // Decoded at the server's rate from the first block, while the stream's ports or
    // node are made.
    if (!engine.AwaitStreamRate(std::chrono::milliseconds(500))) return false;
    if (remembered) ApplyHeardSettings(engine, *remembered);
    // The previous handler comes back after the short wait, so only the messages of the opening
    // itself go into `messages`.
    const TMessageHandler previous = SetMessageHandler(
        [&messages](TMessageKind kind, const std::string& text) { messages.emplace_back(kind, text); });
    engine.OpenChecked(std::move(named.Playable), named.PlayList, {});
    // The loader's answer is a few milliseconds away; the file starts when it is taken.
    engine.AwaitPendingOpen(std::chrono::milliseconds(30));
    SetMessageHandler(previous);
    return true;
}

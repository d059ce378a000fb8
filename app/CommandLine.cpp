/*
 * Parses the program's arguments with Qt's parser. Help, version and the device listing are
 * answered at once; otherwise the named files are checked and --host and --device are turned into
 * the names the audio layer opens. ParseCommandLine drives the rest. The PortAudio paths open the
 * library only for as long as they need it, through TPortAudioSession, while PipeWire and JACK ask
 * their own server for endpoints instead. The libraries' probing chatter is silenced by
 * TQuietStderr. The accepted options live in one function-local static that StartupOptions reads
 * and SetStartupOptions replaces; reads before the first store see default options.
 */
#include "app/CommandLine.h"

#include "device/AudioBackend.h"
#include "device/BackendFactory.h"
#include "engine/BackendStream.h"

#include "device/BasicPortAudioIOobject.h"
#include "files/AudioDecoder.h"
#include "platform/SupportRoutines.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QTextStream>

#include <portaudio.h>
#include <samplerate.h>
#include <sndfile.h>
#include <soxr.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Built on first use, so it exists whenever either accessor is called; this is the only store
// behind StartupOptions and SetStartupOptions.
TCommandLineOptions& Startup() {
    static TCommandLineOptions options;
    return options;
}

// Joins the format names as prose: names A, B, C give "A, B or C". AudioFormats must name at least
// one format, because takeLast needs an entry.
QString FormatList() {
    QStringList names;
    for (const TAudioFormat& f : AudioFormats()) names << QString::fromStdString(f.Name);
    const QString last = names.takeLast();
    return names.join(", ") + " or " + last;
}

// Standard error quiet for a while: the audio libraries' probing of every device
// they know would bury the one line the user asked for.
class TQuietStderr {
public:
    // Flushes first, so text already buffered still reaches the real standard error. The
    // descriptor is then duplicated for later and pointed at /dev/null. If either dup or open
    // fails, standard error stays as it was.
    TQuietStderr() {
        std::fflush(stderr);
        FSaved = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (FSaved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    // FSaved below zero means no copy was kept, so there is nothing to put back.
    ~TQuietStderr() {
        if (FSaved < 0) return;
        dup2(FSaved, STDERR_FILENO);
        close(FSaved);
    }

private:
    // The duplicate of the real standard error, or -1 when dup failed.
    int FSaved = -1;
};

// PortAudio for the time of a look at the host interfaces and devices.
class TPortAudioSession {
public:
    // Initialize and Terminate both probe the devices, so each runs with standard error quiet;
    // Terminate only follows an Initialize that succeeded.
    TPortAudioSession() {
        TQuietStderr quiet;
        FOk = Pa_Initialize() == paNoError;
    }
    ~TPortAudioSession() {
        TQuietStderr quiet;
        if (FOk) Pa_Terminate();
    }
    bool Ok() const { return FOk; }

private:
    bool FOk = false;
};

// Index is PortAudio's global device index, not the position within its host. Input and Output
// tell whether the device has any channels in that direction.
struct TDevice {
    int Index;
    QString Name;
    bool Input, Output;
};

QString HostName(int h) {
    const PaHostApiInfo* info = Pa_GetHostApiInfo(h);
    return info ? QString::fromUtf8(info->name) : QString();
}

// Maps each per-host position to the global index. A device for which PortAudio returns no info is
// skipped, and an unknown host gives an empty list.
std::vector<TDevice> HostDevices(int h) {
    std::vector<TDevice> devices;
    const PaHostApiInfo* info = Pa_GetHostApiInfo(h);
    for (int i = 0; info && i < info->deviceCount; ++i) {
        const int d = Pa_HostApiDeviceIndexToDeviceIndex(h, i);
        const PaDeviceInfo* device = Pa_GetDeviceInfo(d);
        if (device)
            devices.push_back({d, QString::fromUtf8(device->name), device->maxInputChannels > 0,
                               device->maxOutputChannels > 0});
    }
    return devices;
}

// The endpoints of a direct interface whose server answers, read from its registry
// (a second at most); nothing when the server does not answer.
std::optional<std::vector<TAudioEndpoint>> DirectEndpoints(TBackendKind kind) {
    // Quiet for the whole probe, including creating the backend. It polls every 5 ms; a registry
    // still incomplete when time runs out yields the endpoints known so far.
    TQuietStderr quiet;
    if (!BackendServerAnswers(kind)) return std::nullopt;
    std::unique_ptr<TAudioBackend> backend = CreateAudioBackend(kind);
    backend->WatchEndpoints();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!backend->EndpointsKnown() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return backend->Endpoints();
}

// PipeWire and JACK as the settings panel lists them: by their names, each endpoint
// by the name it is chosen by and its description.
void ListDirect(QTextStream& out) {
    // A server that does not answer is left out entirely. Each listed server shows its inputs
    // first, then its outputs, so an endpoint with both kinds of channels appears in both groups.
    // The description follows " = " only when it says more than the id.
    const TBackendKind byDefault = DefaultBackendKind();
    for (TBackendKind kind : {TBackendKind::PipeWire, TBackendKind::Jack}) {
        const auto endpoints = DirectEndpoints(kind);
        if (!endpoints) continue;
        out << BackendName(kind) << (kind == byDefault ? "  (default)" : "") << "\n";
        if (endpoints->empty()) out << "    no devices\n";
        for (const bool input : {true, false})
            for (const TAudioEndpoint& e : *endpoints) {
                if (input ? e.InputChannels == 0 : e.OutputChannels == 0) continue;
                out << "    " << (input ? "Input " : "Output") << "  " << QString::fromStdString(e.Id);
                if (!e.Description.empty() && e.Description != e.Id) out << " = " << QString::fromStdString(e.Description);
                out << (e.Default ? "  (default)" : "") << "\n";
            }
    }
}

// What the settings panel lists: the host interfaces, and of each its input and output devices.
QString DeviceListing() {
    // The direct servers come first, then every PortAudio host by its number. Each device line
    // gives the global device index, which --device accepts as a number. The default mark compares
    // that index with the host's default input or output device, and the caller must hold an
    // initialised PortAudio.
    QString text;
    QTextStream out(&text);
    ListDirect(out);
    const int defaultHost = Pa_GetDefaultHostApi();
    for (int h = 0; h < Pa_GetHostApiCount(); ++h) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(h);
        out << h << " = " << HostName(h) << (h == defaultHost ? "  (default)" : "") << "\n";
        const std::vector<TDevice> devices = HostDevices(h);
        if (devices.empty()) out << "    no devices\n";
        for (const bool input : {true, false}) {
            for (const TDevice& d : devices) {
                if (input ? !d.Input : !d.Output) continue;
                const bool isDefault = d.Index == (input ? info->defaultInputDevice : info->defaultOutputDevice);
                out << "    " << (input ? "Input " : "Output") << "  " << d.Index << " = " << d.Name
                    << (isDefault ? "  (default)" : "") << "\n";
            }
        }
    }
    return text;
}

// The one entry that `wanted` names: its number, its name in any case, or a part of
// its name that fits no other entry. Empty with `error` set otherwise.
std::optional<int> Choose(const QString& wanted, const std::vector<std::pair<int, QString>>& entries,
                          const QString& what, QString& error) {
    // An exact match beats partial ones: either the number, when `wanted` parses as one, or the
    // whole name ignoring case. Partial matches count only when no exact one exists. An index may
    // appear under several names, so duplicates are removed before counting. Example: with {0 "HDA
    // Intel"} and {1 "USB Audio"}, "audio" matches index 1 only and gives 1, while "a" fits both
    // and gives the "more than one" error.
    bool number = false;
    const int n = wanted.toInt(&number);
    std::vector<int> exact, partial;
    for (const auto& [index, name] : entries) {
        if ((number && index == n) || name.compare(wanted, Qt::CaseInsensitive) == 0) exact.push_back(index);
        else if (name.contains(wanted, Qt::CaseInsensitive)) partial.push_back(index);
    }
    std::vector<int> found = exact.empty() ? partial : exact;
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (found.size() == 1) return found.front();
    if (found.empty())
        error = QString("there is no %1 '%2'").arg(what, wanted);
    else
        error = QString("'%1' names more than one %2; give its number").arg(wanted, what);
    return std::nullopt;
}

// --host naming PipeWire or JACK, and --device among that server's endpoints (their
// names or descriptions, or a part that fits one only).
bool ResolveDirect(TBackendKind kind, const QString& device, TCommandLineOptions& options, QString& error) {
    // Host is set before the server is asked, so the error text can name it. Only endpoints with
    // output channels can be chosen. Each is entered under its id and again under its description,
    // with its position in the full registry as its number. On success Device holds the id,
    // whichever name matched.
    options.Host = QString::fromLatin1(BackendName(kind));
    const auto endpoints = DirectEndpoints(kind);
    if (!endpoints) {
        error = QString("no %1 server answers").arg(options.Host);
        return false;
    }
    if (device.isEmpty()) return true;
    std::vector<std::pair<int, QString>> entries;
    for (std::size_t i = 0; i < endpoints->size(); ++i) {
        const TAudioEndpoint& e = (*endpoints)[i];
        if (e.OutputChannels == 0) continue;
        entries.push_back({static_cast<int>(i), QString::fromStdString(e.Id)});
        if (!e.Description.empty()) entries.push_back({static_cast<int>(i), QString::fromStdString(e.Description)});
    }
    QString why;
    const auto found = Choose(device, entries, "device", why);
    if (!found) {
        // An ambiguity keeps Choose's message; a plain miss is reworded to name the server.
        error = why.contains("more than one") ? why
                                              : QString("the audio interface '%1' has no device '%2'").arg(options.Host, device);
        return false;
    }
    options.Device = QString::fromStdString((*endpoints)[static_cast<std::size_t>(*found)].Id);
    return true;
}

// Turns --host and --device into PortAudio's names; false with `error` when one names nothing.
bool ResolveDevice(const QString& host, const QString& device, TCommandLineOptions& options, QString& error) {
    // PipeWire and JACK never open PortAudio. Any other --host is looked up among PortAudio's
    // hosts, with the session held open for the rest of this call.
    if (TBackendKind kind; IsDirectInterface(host, &kind)) return ResolveDirect(kind, device, options, error);
    TPortAudioSession session;
    if (!session.Ok()) {
        error = "the audio system (PortAudio) cannot start";
        return false;
    }
    std::optional<int> h;
    if (!host.isEmpty()) {
        std::vector<std::pair<int, QString>> hosts;
        for (int i = 0; i < Pa_GetHostApiCount(); ++i) {
            hosts.push_back({i, HostName(i)});
            // The short name the status column shows ("JACK") names it too.
            const QString shortName = QString::fromStdString(ShortHostAPIName(HostName(i).toStdString()));
            // The short name is added only when it differs, so a host is not entered twice under
            // the same name.
            if (shortName != HostName(i)) hosts.push_back({i, shortName});
        }
        h = Choose(host, hosts, "audio interface", error);
        if (!h) return false;
        // From here on Host holds PortAudio's full name, whatever part of it the user typed.
        options.Host = HostName(*h);
    }
    if (!device.isEmpty()) {
        // Without --host, the default interface's devices come first, then the others'.
        std::vector<int> order;
        if (h) {
            order.push_back(*h);
        } else {
            order.push_back(Pa_GetDefaultHostApi());
            for (int i = 0; i < Pa_GetHostApiCount(); ++i)
                if (i != Pa_GetDefaultHostApi()) order.push_back(i);
        }
        // The hosts are tried in order, and the first host where the device is found exactly once
        // wins and sets Host, so --device alone can change the interface. An ambiguity within one
        // host ends the search at once instead of trying the next host.
        for (int candidate : order) {
            std::vector<std::pair<int, QString>> devices;
            for (const TDevice& d : HostDevices(candidate)) devices.push_back({d.Index, d.Name});
            QString why;
            if (const auto d = Choose(device, devices, "device", why)) {
                options.Host = HostName(candidate);
                options.Device = QString::fromUtf8(Pa_GetDeviceInfo(*d)->name);
                return true;
            }
            if (why.contains("more than one")) {
                error = why;
                return false;
            }
        }
        // With --host, options.Host already holds the full name set above.
        error = h ? QString("the audio interface '%1' has no device '%2'").arg(options.Host, device)
                  : QString("there is no device '%1'").arg(device);
        return false;
    }
    return true;
}

}  // namespace

// The whole name is compared ignoring case, so "jack" matches but a part of the name does not;
// `kind` is written only on a match and may be null.
bool IsDirectInterface(const QString& name, TBackendKind* kind) {
    for (TBackendKind k : {TBackendKind::PipeWire, TBackendKind::Jack}) {
        if (name.compare(QString::fromLatin1(BackendName(k)), Qt::CaseInsensitive) != 0) continue;
        if (kind) *kind = k;
        return true;
    }
    return false;
}

QString VersionText() {
    // Each library's version string is reworded to read "name version": the dash after the
    // library's name becomes a space, and libsamplerate's string keeps only its first word.
    QString samplerate = QString::fromLatin1(src_get_version()).section(' ', 0, 0);
    samplerate.replace("libsamplerate-", "libsamplerate ");
    QString sndfile = QString::fromLatin1(sf_version_string());
    sndfile.replace("libsndfile-", "libsndfile ");
    QString soxr = QString::fromLatin1(soxr_version());
    soxr.replace("libsoxr-", "libsoxr ");
    return QString("Wavory %1 (built %2)\n").arg(WAVORY_VERSION, QString::fromStdString(BuildDateString())) +
           "Qt " + qVersion() + "\n" + QString::fromLatin1(Pa_GetVersionInfo()->versionText) + "\n" +
           sndfile + "\n" + "libmpg123 " WAVORY_MPG123_VERSION "\n" + soxr + "\n" + samplerate + "\n";
}

TCommandLine ParseCommandLine(const QStringList& arguments) {
    TCommandLine result;
    QCommandLineParser parser;
    // GNU: "-hv" is "-h -v"; long options take two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setApplicationDescription("Wavory plays audio files and shows their signal. It plays " + FormatList() +
                                     " files.\n'wavory analyse --help' tells how to measure the loudness and peaks "
                                     "of files and folders without playing them.");
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version({"v", "version"},
                                     "Show the versions of Wavory and of the libraries it uses, and exit.");
    const QCommandLineOption listDevices("list-devices",
                                         "List the audio interfaces and their devices as the settings show them, "
                                         "and exit.");
    const QCommandLineOption host("host", "Play through this audio interface for this run (its name, a part of it, "
                                          "or its number from --list-devices).",
                                  "NAME");
    const QCommandLineOption device("device", "Play through this device for this run (its name, a part of it, or "
                                              "its number from --list-devices).",
                                    "NAME");
    const QCommandLineOption resetSettings("reset-settings", "Start from the default settings.");
    parser.addOptions({help, version, listDevices, host, device, resetSettings});
    parser.addPositionalArgument("files", "Audio files or folders to play; several make a play list, a folder plays "
                                          "its audio files in order. A copy already running is handed them.",
                                 "[FILE|FOLDER...]");

    // fail may run several times: each message is appended and Run stays false, so every refused
    // file is reported before returning.
    auto fail = [&result](const QString& message) {
        result.Run = false;
        result.ExitCode = kUsageExitCode;
        result.Errors += "wavory: " + message + "\n";
    };
    // A parse error returns first. Help, version and the listing then each return at once, in that
    // order, so "-hv" prints only the help.
    if (!parser.parse(arguments)) {
        fail(parser.errorText());
        result.Errors += "Try 'wavory --help' for more information.\n";
        return result;
    }
    if (parser.isSet(help)) {
        result.Run = false;
        // Qt's placeholder is replaced so the usage line names the program.
        result.Output = parser.helpText().replace("<executable_name>", "wavory");
        return result;
    }
    if (parser.isSet(version)) {
        result.Run = false;
        result.Output = VersionText();
        return result;
    }
    if (parser.isSet(listDevices)) {
        result.Run = false;
        TPortAudioSession session;
        if (!session.Ok()) {
            // Exit code 1 rather than the usage code: the command line was sound, the audio system
            // was not.
            result.ExitCode = 1;
            result.Errors = "wavory: the audio system (PortAudio) cannot start\n";
            return result;
        }
        result.Output = DeviceListing();
        return result;
    }

    TCommandLineOptions& options = result.Options;
    options.ResetSettings = parser.isSet(resetSettings);
    // Each name is checked on its own and only those that pass are kept, as absolute paths. A
    // folder passes only if it holds at least one audio file.
    for (const QString& name : parser.positionalArguments()) {
        const QFileInfo info(name);
        if (!info.exists())
            fail(QString("cannot play '%1': no such file or folder").arg(name));
        else if (info.isDir() && AudioFilesInFolder(info.absoluteFilePath().toStdString()).empty())
            fail(QString("cannot play '%1': the folder holds no %2 files").arg(name, FormatList()));
        else if (!info.isDir() && !IsAudioFileName(name.toStdString()))
            fail(QString("cannot play '%1': not a %2 file").arg(name, FormatList()));
        else
            options.Files << info.absoluteFilePath();
    }
    // The devices are resolved only after every file has passed, so a refused file never leads to
    // a probe of the audio system.
    if (!result.Run) return result;
    if (parser.isSet(host) || parser.isSet(device)) {
        QString error;
        // An option that is not set reads as an empty string, which ResolveDevice takes as "not
        // given".
        if (!ResolveDevice(parser.value(host), parser.value(device), options, error)) fail(error);
    }
    return result;
}

const TCommandLineOptions& StartupOptions() { return Startup(); }

// Replaces the whole stored set; a reference taken earlier from StartupOptions sees the new
// values.
void SetStartupOptions(const TCommandLineOptions& options) { Startup() = options; }

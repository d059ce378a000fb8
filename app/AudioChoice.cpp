/*
 * Picks the sound-system interface and devices for this run: a host or device on the command line
 * decides alone; a remembered PipeWire or JACK interface is used only if its server answers, and a
 * remembered PortAudio one is returned without probing; otherwise the first answering server wins.
 * Anything left over stays PortAudio.
 */
#include "app/AudioChoice.h"

TAudioChoice ChooseAudio(const TCommandLineOptions& options, const std::optional<TWavorySettings>& remembered,
                         const std::function<bool(TBackendKind)>& serverAnswers) {
    TAudioChoice choice;
    TBackendKind kind = TBackendKind::PortAudio;
    // Named for this run: that interface, whether its server answers or not (the
    // stream then says why it did not open).
    if (!options.Host.isEmpty() || !options.Device.isEmpty()) {
        // A name that is not a direct interface leaves Kind as PortAudio and Config empty.
        if (IsDirectInterface(options.Host, &kind)) {
            choice.Kind = kind;
            choice.Config.Output = options.Device.toStdString();
        }
        return choice;
    }
    if (remembered && !remembered->HostAPI.isEmpty()) {
        if (!IsDirectInterface(remembered->HostAPI, &kind)) return choice;  // one of PortAudio's
        if (serverAnswers(kind)) {
            choice.Kind = kind;
            choice.Config.Output = remembered->OutputDevice.toStdString();
            choice.Config.Input = remembered->InputDevice.toStdString();
            choice.Config.Connections = remembered->JackConnections.toStdString();
            return choice;
        }
        // Falls through to the probe below after recording why the remembered choice was dropped.
        choice.Note = "The remembered audio interface \"" + remembered->HostAPI.toStdString() +
                      "\" does not answer: the default interface is used.";
    }
    // PipeWire is tried before JACK, so it wins when both servers answer.
    for (TBackendKind k : {TBackendKind::PipeWire, TBackendKind::Jack})
        if (serverAnswers(k)) {
            choice.Kind = k;
            return choice;
        }
    return choice;
}

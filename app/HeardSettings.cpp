/*
 * Pushes the remembered settings that affect what is heard into the engine and touches no widget,
 * so it can run before the window exists. Each part is applied only when the mixer and that
 * component exist.
 */
#include "app/HeardSettings.h"

#include "engine/DSPaudioFilter.h"
#include "engine/DSPaudioStereoOutput.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "engine/DSPaudiofileplayer.h"
#include "engine/DSPaudiomixerclass.h"
#include "engine/MainSoundEngineObject.h"
#include "engine/ReplayGain.h"
#include "platform/SupportRoutines.h"
#include "threads/RecordAudioThread.h"

// Squares the position for finer steps at the low end: the frequency is p²/20020 + 20, rounded and
// limited to 0..100000. Position 20 gives 20 Hz, 4431 gives about 1001 Hz, and 20000 gives about
// 20000 Hz.
std::uint32_t GeneratorBarFrequency(int position) {
    const double p = position;
    return static_cast<std::uint32_t>(
        RoundLimited(p * p / (kGeneratorBarMin + kGeneratorBarMax) + kGeneratorBarMin, 0, 100000));
}

void ApplyHeardSettings(TBasicAudioEngine& engine, const TWavorySettings& s) {
    TDSPAudioMixer* mixer = engine.Mixer();
    // The on/off switches go straight to the filter, while the three band gains go through the
    // mixer; all are skipped without a filter.
    if (TAudioFilterST* filter = mixer ? mixer->Filter() : nullptr) {
        filter->SetEQEnabled(s.EQ);
        filter->SetLowCutEnabled(s.LowCut);
        filter->SetLowBoostEnabled(s.LowShelf);
        mixer->SetThreeBandEQHighValue(s.EQHighGain);
        mixer->SetThreeBandEQMidValue(s.EQMidGain);
        mixer->SetThreeBandEQLowValue(s.EQLowGain);
    }

    // The frequency comes from the bar only once the bar was moved (997 Hz before).
    if (s.GeneratorFrequency != engine.PA_GeneratorFrequency() &&
        GeneratorBarFrequency(s.GeneratorPosition) == s.GeneratorFrequency)
        engine.SetPA_GeneratorFrequency(s.GeneratorFrequency);
    // A level index outside kGeneratorLevels leaves the volume as it is, but the mute state is
    // applied either way.
    if (TAudioWaveformGenerator* generator = mixer ? mixer->Generator() : nullptr) {
        if (s.GeneratorLevel >= 0 && s.GeneratorLevel < static_cast<int>(std::size(kGeneratorLevels)))
            generator->GeneratorVolume = kGeneratorLevels[s.GeneratorLevel];
        generator->SetMuted(s.GeneratorMuted);
    }

    engine.SetPA_LoopPlayMode(s.Repeat);
    if (TDSPAudioStereoOutput* output = mixer ? mixer->Output() : nullptr) output->SetVolumeDB(s.VolumeDB);
    if (TAudioFilePlayer* player = mixer ? mixer->FilePlayer() : nullptr) {
        const TReplayGainSettings gain{static_cast<TReplayGainMode>(s.ReplayGainMode), s.ReplayGainPreampDB,
                                       s.ReplayGainUntaggedDB, s.ReplayGainPreventClipping};
        // Within the range the player takes, as it takes it.
        player->SetReplayGain(UnpackReplayGain(PackReplayGain(gain)));
    }
    // The takes' format is set only when the engine has a recording thread.
    if (TRecordThread* thread = engine.RecordThread()) thread->SetTakeFormat(s.TakeFormat);
}

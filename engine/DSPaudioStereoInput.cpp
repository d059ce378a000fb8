/*
 * The live input. ReadInput splits the stream's interleaved block into the object's buffers and
 * records it, even when the input is muted. AddToMix later adds the buffers at Volume/128, where
 * 128 is unity, and meters the unscaled input.
 */
#include "engine/DSPaudioStereoInput.h"

TDSPAudioStereoInput::TDSPAudioStereoInput(TDSPCustomAudioMixer* AMixer) : TCustomAudioObject(AMixer) {
    ObjectType = otStereoInput;
    CanRecord = true;
    Volume = 128;
}

int TDSPAudioStereoInput::ReadInput(const float* block) {
    for (int k = 0; k < kBlockFrames; ++k) {
        BufferL[k] = block[2 * k];
        BufferR[k] = block[2 * k + 1];
    }
    RecordBlock(BufferL, BufferR);
    return 0;
}

void TDSPAudioStereoInput::AddToMix(double* mixL, double* mixR) {
    const double gain = Volume / 128.0;
    for (int k = 0; k < kBlockFrames; ++k) {
        mixL[k] += gain * BufferL[k];
        mixR[k] += gain * BufferR[k];
    }
    ComputeLevels(BufferL, BufferR);
}

/*
 * Feeds the analysis ring from the audio thread, splitting long buffers into fixed blocks and
 * converting the samples to float.
 */
#include "analysis/AnalysisTap.h"

#include <algorithm>

template <class T>
void TAnalysisTap::PushSamples(const T* left, const T* right, std::size_t frames, std::uint32_t sampleRate) {
    // While disabled, frames are neither handed over nor counted as dropped.
    if (!Enabled.load(std::memory_order_relaxed)) return;
    while (frames > 0) {
        // For example, 1200 frames go as blocks of 512, 512 and 176.
        const std::size_t n = std::min(frames, TAnalysisBlock::kMaxFrames);
        TAnalysisBlock* b = FRing.BeginWrite();
        if (!b) {
            // A dropped block's frames are still skipped, so the next block starts at the right
            // place.
            FDropped.fetch_add(1, std::memory_order_relaxed);
        } else {
            for (std::size_t k = 0; k < n; ++k) {
                b->L[k] = static_cast<float>(left[k]);
                b->R[k] = static_cast<float>(right[k]);
            }
            b->Frames = static_cast<std::uint32_t>(n);
            b->Rate = sampleRate;
            FRing.CommitWrite();
            FHanded.fetch_add(1, std::memory_order_relaxed);
        }
        left += n;
        right += n;
        frames -= n;
    }
}

void TAnalysisTap::Push(const double* left, const double* right, std::size_t frames, std::uint32_t sampleRate) {
    PushSamples(left, right, frames, sampleRate);
}

void TAnalysisTap::Push(const float* left, const float* right, std::size_t frames, std::uint32_t sampleRate) {
    PushSamples(left, right, frames, sampleRate);
}

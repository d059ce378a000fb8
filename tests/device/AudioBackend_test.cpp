#include "device/AudioBackend.h"
#include "device/BackendFactory.h"

#include <gtest/gtest.h>

#include <chrono>

// Outside a test session no sound server is reachable (the tests' main sees to it).
TEST(AudioBackend, WithoutAServerOpenFailsAtOnceWithAReasonAndNothingKeepsRunning) {
    for (const TBackendKind kind : {TBackendKind::PipeWire, TBackendKind::Jack}) {
        SCOPED_TRACE(BackendName(kind));
        EXPECT_FALSE(BackendServerAnswers(kind));
        auto backend = CreateAudioBackend(kind);
        ASSERT_NE(backend, nullptr);
        EXPECT_EQ(backend->Kind(), kind);
        struct : TAudioStreamProcessor {
            void ProcessAudio(const float*, float*) override {}
        } silence;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_LT(backend->Open({}, &silence), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_FALSE(backend->LastError().empty());
        EXPECT_FALSE(backend->IsOpen());
        EXPECT_FALSE(backend->ServerUp());
        EXPECT_LT(backend->Start(), 0);
        EXPECT_TRUE(backend->Endpoints().empty());
        EXPECT_TRUE(backend->TakeEvents().empty());  // a server never seen is not "lost"
    }
}

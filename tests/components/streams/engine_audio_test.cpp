// The engine's stream build and its audio buffer work.
#include <cmath>
#include <cstring>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/audiodriver.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {
// A mono tap of the engine's lists that counts its compiles.
class CountingTap : public CInst {
 public:
  using CInst::CInst;
  void R2L_Compile(QvWord, int, int stage, uint8_t*, int*, int) override {
    if (stage == 1) ++compiles;
  }
  int compiles = 0;
};

struct ModeScope {
  ModeScope(bool exported, bool program) {
    RunningModeFlags::exported = exported;
    RunningModeFlags::exportedProgram = program;
  }
  ~ModeScope() {
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
    CSynth::s_driverState.store(0);
  }
};
}  // namespace

class EngineStreams : public StreamFixture {};

TEST_F(EngineStreams, NoBuildWhileLoadingAndAnEmptyPluginBuildIsPrologueAndEpilogue) {
  ModeScope mode(true, false);
  synth->m_loading = 1;
  synth->RebuildStreams(true);
  EXPECT_EQ(synth->EngineCode(), nullptr);
  synth->m_loading = 0;
  int before = synth->m_changeId;
  synth->RebuildStreams(true);
  ASSERT_NE(synth->EngineCode(), nullptr);
  const std::vector<uint8_t> frame = {0x55, 0x8B, 0xEF, 0x5D, 0xC3};
  EXPECT_EQ(std::vector<uint8_t>(synth->EngineCode()->PerSample().data, synth->EngineCode()->PerSample().data + 5), frame);
  EXPECT_EQ(std::vector<uint8_t>(synth->EngineCode()->Init().data, synth->EngineCode()->Init().data + 5), frame);
  EXPECT_EQ(synth->m_changeId, before + 1);
  ASSERT_NE(synth->m_pDefaultSoundProcess, nullptr);
  EXPECT_EQ(static_cast<CSoundProcess*>(synth->m_pDefaultSoundProcess)->IntAt(kSoundProcessVoiceActive, 0), -1);
}

TEST_F(EngineStreams, OutsidePluginModeNothingIsBuiltUntilAnOutputRuns) {
  synth->RebuildStreams(true);
  EXPECT_EQ(synth->EngineCode(), nullptr);
}

TEST_F(EngineStreams, MonoOutputBuildRunsOncePerPassId) {
  ModeScope mode(true, false);
  auto* tap = new CountingTap(nullptr, M(), nullptr, 0, 0);
  module->AddChild(tap);
  synth->AddMonoToFloat(tap);
  synth->BuildStreamCode(false);
  EXPECT_EQ(tap->compiles, 1);
  synth->BuildMonoOutputCode(500);
  EXPECT_EQ(tap->compiles, 2);
  synth->BuildMonoOutputCode(500);
  EXPECT_EQ(tap->compiles, 2);
  synth->RemoveMonoToFloat(tap);
}

TEST_F(EngineStreams, RelinkBuildsTheRunningOutputAndRaisesTheChangeIdByOne) {
  ModeScope mode(false, false);
  TestOut* out = MakeOut(1);
  CInst* counter = Make(343);
  Link(counter, 0, out, 0);
  synth->m_pAsioOut = out;
  CSynth::s_driverState.store(2);
  int before = synth->m_changeId;
  synth->RebuildStreams(true);
  EXPECT_EQ(synth->m_changeId, before + 1);
  EXPECT_TRUE(out->m_result.ok);
  EXPECT_EQ(synth->GetActiveSoundProcess(), out->GetSoundProcess());
  // The buffer road: the output fills its channels.
  float left[4], right[4];
  float* outs[2] = {left, right};
  synth->AsioBufferCallback(nullptr, outs, 0, 2, 4, 0);
  EXPECT_EQ(std::vector<float>(left, left + 4), (std::vector<float>{0, 1, 2, 3}));
  synth->m_pAsioOut = nullptr;
}

TEST_F(EngineStreams, MutedDirectSoundBufferIsZeroAndFreesTheLock) {
  synth->m_mute = 1;
  int16_t buf[64];
  std::memset(buf, 0x55, sizeof buf);
  synth->DirectSoundBufferCallback(64, buf);
  for (int16_t v : buf) EXPECT_EQ(v, 0);
  EXPECT_FALSE(IsEngineLockHeld());
  synth->m_mute = 0;
  std::memset(buf, 0x55, sizeof buf);
  synth->UpdateCpuLoad(0, 0);
  synth->DirectSoundBufferCallback(64, buf);  // no DirectSound Out: silence, load still measured
  for (int16_t v : buf) EXPECT_EQ(v, 0);
  EXPECT_EQ(synth->m_cpuCount, 1);
}

TEST_F(EngineStreams, CpuLoadPublishesEveryHalfSecond) {
  synth->UpdateCpuLoad(0, 0);
  EXPECT_EQ(synth->GetCpuLoad(), -1.0f);
  for (int i = 0; i < 4; ++i) {
    synth->UpdateCpuLoad(50.0f, 0.1f);
    EXPECT_EQ(synth->GetCpuLoad(), -1.0f) << i;
  }
  synth->UpdateCpuLoad(50.0f, 0.1f);
  // The first buffer of each window enters the mean as 0: (0 + 4 x 50) / 5.
  EXPECT_NEAR(synth->GetCpuLoad(), 40.0f, 1e-4);
  synth->UpdateCpuLoad(0, 0);
  EXPECT_EQ(synth->GetCpuLoad(), -1.0f);
}

TEST_F(EngineStreams, SampleRateZeroSyncsTo44100AndAnUnchangedRateIsRefused) {
  synth->m_sampleRate = 0;
  synth->SyncSampleRate(false);
  EXPECT_EQ(synth->m_sampleRate, 44100);
  EXPECT_FALSE(synth->SetSampleRate(44100, false));
  EXPECT_TRUE(synth->SetSampleRate(44100, true));
  EXPECT_TRUE(synth->SetSampleRate(48000, false));
  EXPECT_EQ(synth->GetSampleRate(), 48000.0f);
}

namespace {
// An output whose standby buffer stays inside RunStandby until it is let go.
class HeldStandbyOut : public TestOut {
 public:
  using TestOut::TestOut;
  bool RunStandby(float* const*, int, int) override {
    inside.store(true);
    while (!letGo.load()) std::this_thread::yield();
    return true;
  }
  std::atomic<bool> inside{false}, letGo{false};
};
}  // namespace

// An output going away while the audio thread runs it on the standby road (the engine lock is
// held by whoever deletes it) waits for that buffer to leave before its memory goes, and is no
// longer found there afterwards.
TEST_F(EngineStreams, AnOutputGoingAwayWaitsForTheStandbyBufferRunningIt) {
  auto* out = new HeldStandbyOut(M(), 1);
  module->AddChild(out);
  out->SelectDevice(0);
  Running running(synth.get(), out);
  float buffer[4] = {}, *channels[1] = {buffer};
  std::atomic<bool> played{false};
  std::thread audio([&] { played.store(synth->RunStandbyBuffer(channels, 1, 4)); });
  while (!out->inside.load()) std::this_thread::yield();
  std::atomic<bool> left{false};
  std::thread going([&] {
    synth->LeaveStandbyRoad(out);
    left.store(true);
  });
  // Still inside: the leave waits (a generous look, not a timing assertion: it must not end).
  for (int i = 0; i < 200 && !left.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(left.load());
  EXPECT_EQ(synth->m_pAsioOut.load(), nullptr);
  out->letGo.store(true);
  going.join();
  audio.join();
  EXPECT_TRUE(left.load());
  EXPECT_TRUE(played.load());
  // The next buffer finds no output there.
  EXPECT_FALSE(synth->RunStandbyBuffer(channels, 1, 4));
}

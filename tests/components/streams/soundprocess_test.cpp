// Sound-process lanes: start, update, release, the buffer step and release entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "components/streams/soundprocess.h"
#include "core/inst.h"

namespace {
// Records the voices told ended.
class Owner : public CInst {
 public:
  Owner() : CInst(nullptr, nullptr, nullptr, 0, 0) {}
  void VoiceHookE(int id) override { ended.push_back(id); }
  void RemoveListener(void* p) override { dropped.push_back(p); }
  std::vector<int> ended;
  std::vector<void*> dropped;
};
}  // namespace

TEST(SoundProcess, LaneStatesThroughStartUpdateReleaseAndTheBufferStep) {
  Owner owner;
  auto* p = new CSoundProcess(nullptr, 8192);
  p->m_pOwner = &owner;
  p->AddClient(&owner);
  ASSERT_EQ(p->FirstFreeLane(), 0);
  p->m_voiceId[0] = 7;
  p->OccupyLane(0, true);
  p->StartLane(0, 300, 100, 3, 0, 0);
  EXPECT_EQ(p->m_note[0], 300 & 0xFF);
  EXPECT_EQ(p->FloatAt(kSoundProcessTriggerCounter, 0), 2.0f);
  EXPECT_EQ(p->IntAt(kSoundProcessGateMask, 0), -1);
  // A held lane: an update changes values without a new attack.
  float stage = 3.0f, fast = 0;
  p->AddReleaseAddress(&stage, 0, false, false, &fast);
  p->UpdateLane(0, 60, 90, 0, 0, 0);
  EXPECT_EQ(p->FloatAt(kSoundProcessTriggerCounter, 0), 2.0f);
  EXPECT_EQ(stage, 3.0f);
  // Velocity 0: the fast-release flags only.
  p->UpdateLane(0, 61, 0, 0, 0, 0);
  int32_t bits;
  std::memcpy(&bits, &fast, 4);
  EXPECT_EQ(bits, -1);
  EXPECT_EQ(p->m_note[0], 60);
  EXPECT_EQ(p->IntAt(kSoundProcessGateMask, 0), -1);
  // Release: gate off, stage to release; a held envelope keeps the lane alive.
  p->ReleaseLane(0);
  EXPECT_EQ(p->IntAt(kSoundProcessGateMask, 0), 0);
  EXPECT_EQ(stage, 4.0f);
  EXPECT_EQ(p->m_note[0], 0);
  p->ReleaseVoices(64);
  EXPECT_FALSE(p->m_free[0]);
  EXPECT_EQ(p->m_samplesSinceRelease[0], 64);
  // An update with a velocity on the released lane: a new attack.
  p->UpdateLane(0, 62, 80, 0, 0, 0);
  EXPECT_EQ(p->FloatAt(kSoundProcessTriggerCounter, 0), 3.0f);
  EXPECT_EQ(stage, 1.0f);
  p->ReleaseLane(0);
  stage = 4.5f;  // finished
  p->ReleaseVoices(64);
  // The last lane freed: the owner hears the voice, clients drop the process, it is deleted.
  // (the buffer step tells it, and the release tells it again for the id the lane kept)
  ASSERT_FALSE(owner.ended.empty());
  EXPECT_EQ(owner.ended.front(), 7);
  EXPECT_EQ(owner.dropped.size(), 1u);
}

TEST(SoundProcess, ReleaseRulesForAttackAndLateStages) {
  struct Case {
    float before;
    float afterRelease;
  };
  const Case cases[] = {{1.0f, 1.0f}, {2.0f, 4.0f}, {3.0f, 4.0f}, {4.1f, 4.0f}, {4.2f, 4.2f}, {5.0f, 5.0f}};
  for (const Case& c : cases) {
    CSoundProcess p(nullptr, 8192);
    p.OccupyLane(1, false);
    float stage = c.before;
    p.AddReleaseAddress(&stage, 1, false, false, nullptr);
    p.ReleaseLane(1);
    EXPECT_EQ(stage, c.afterRelease) << c.before;
    p.m_acceptsRelease = 1;
  }
  // An attack stage goes on until the buffer step, which pushes it to release.
  CSoundProcess p(nullptr, 8192);
  p.OccupyLane(2, false);
  float stage = 1.0f;
  p.AddReleaseAddress(&stage, 2, false, false, nullptr);
  p.OccupyLane(3, false);  // keeps the process alive
  p.ReleaseLane(2);
  EXPECT_EQ(stage, 1.0f);
  p.ReleaseVoices(1);
  EXPECT_EQ(stage, 4.0f);
  EXPECT_FALSE(p.m_free[2]);
  // Wait-for-key keeps a held lane alive though its stage finished.
  float done = 5.0f;
  p.AddReleaseAddress(&done, 3, false, true, nullptr);
  p.ReleaseVoices(1);
  EXPECT_FALSE(p.m_free[3]);
  // A released lane without list-A envelopes ends at the next step.
  p.OccupyLane(0, false);
  p.ReleaseLane(0);
  p.ReleaseVoices(1);
  EXPECT_TRUE(p.m_free[0]);
  EXPECT_EQ(p.IntAt(kSoundProcessVoiceActive, 0), 0);
  // NaN stages are pushed to release by ReleaseLaneEnvelopes.
  float nanStage = std::numeric_limits<float>::quiet_NaN();
  p.AddReleaseAddress(&nanStage, 2, false, false, nullptr);
  p.ReleaseLaneEnvelopes(2);
  EXPECT_EQ(nanStage, 4.0f);
  p.DetachAll(nullptr);
}

TEST(SoundProcess, FreshAndReleasedLanesAnswerNoHeldNote) {
  CSoundProcess p(nullptr, 8192);
  EXPECT_EQ(p.FindLaneByNote(1), 0);  // fresh lanes hold note 1
  EXPECT_EQ(p.FindHeldLaneByNote(1), -1);
  p.OccupyLane(0, false);
  p.StartLane(0, 0, 100, 0, 0, 0);
  EXPECT_EQ(p.FindHeldLaneByNote(0), 0);
  p.ReleaseLane(0);
  EXPECT_EQ(p.FindHeldLaneByNote(0), -1);
  EXPECT_EQ(p.FindLaneByNote(0), 0);
  p.DetachAll(nullptr);
}

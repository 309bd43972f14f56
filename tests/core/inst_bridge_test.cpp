// The stream bridge of Float, Int and Boolean outputs: offsets, data initialisation, sends
// into running data blocks with atomic lane stores.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/synth.h"
#include "inst_test_util.h"

using namespace coretest;

namespace {

// A stand-in sound process: a data block of 256 bytes.
struct FakeProcess {
  // The tests place slots at multiples of 16, so with this alignment each group of four 4-byte
  // lanes starts on a 16-byte boundary. The zero start is one of the values the reader thread
  // below accepts.
  alignas(16) uint8_t block[256] = {};
  std::vector<CInstOutput*> outputs;
};
// One entry per call of the SetFloatAtOffset hook: component, offset, value. It outlives a test,
// so SetUp clears it.
std::vector<std::tuple<CInst*, int, float>> g_voiceWrites;

// Copies the bytes instead of casting the pointer, which keeps the read within the aliasing rules.
// Offset 32 and lane 3 give bytes 44 to 47.
float Lane(const uint8_t* block, int offset, int lane) {
  float f;
  std::memcpy(&f, block + offset + 4 * lane, 4);
  return f;
}

// The stream hooks are global: SetUp points them at FakeProcess and TearDown puts empty ones back.
// A FakeProcess travels as a CSoundProcess pointer and is cast back inside the hooks, which holds
// only while the code in between passes the pointer on without reading through it.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureLibrary();
    InstallTestModuleHooks();
    CStreamHooks h;
    h.GetProcessData = [](CSoundProcess* p) { return reinterpret_cast<FakeProcess*>(p)->block; };
    h.AddOutputToProcess = [](CSoundProcess* p, CInstOutput* o) { reinterpret_cast<FakeProcess*>(p)->outputs.push_back(o); };
    h.IsVoiceSource = [](CSynth*, CInst*) { return true; };
    h.SetFloatAtOffset = [](CInst* c, int off, float v) { g_voiceWrites.emplace_back(c, off, v); };
    SetStreamHooks(h);
    g_voiceWrites.clear();
  }
  void TearDown() override { SetStreamHooks(CStreamHooks()); }
};

TEST_F(BridgeTest, StoreFourLanes) {
  alignas(16) uint8_t b[16];
  StoreFourLanes(b, 1.5f);
  for (int l = 0; l < 4; ++l) EXPECT_EQ(Lane(b, 0, l), 1.5f);
}

// Follows one Float output through the order its bridge needs: offsets first, then the voice
// record, then the process, then sends. A slot is four lanes of 4 bytes, so allocating at 32 moves
// next to 48. The first argument of each step is a change id, and a repeated id does nothing.
TEST_F(BridgeTest, OffsetsInitialisationAndSend) {
  CSynth synth;
  TestModule m(&synth);
  auto* src = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Float})));
  auto* voice = m.Add<ValueComp>(KeepSymbol(MakeSymbol(13, {}, {})));
  auto* sink = m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Mono}, {})));
  m.Connect(src, 0, sink, 0);
  src->f = 0.25f;
  CInstOutput* o = src->Output(0);
  int next = 32;
  o->AllocateOffsets(5, &next);
  EXPECT_EQ(next, 48);
  EXPECT_EQ(o->GetOffset(), 32);
  o->AllocateOffsets(5, &next);  // same pass: nothing
  EXPECT_EQ(next, 48);
  EXPECT_EQ(o->GetBridge()->polyOffset, 0);
  // While this is set, an allocation fills the poly offset instead of the mono one. It needs a new
  // id, 6, because 5 has already been used up.
  synth.m_relinking = 1;
  next = 64;
  o->AllocateOffsets(6, &next);
  EXPECT_EQ(o->GetBridge()->polyOffset, 64);
  synth.m_relinking = 0;

  VoiceInitRecord rec;
  rec.voiceSource = voice;
  rec.changeId = 9;
  o->InitData(9, &rec);  // the pass of the record's reset: nothing
  EXPECT_TRUE(rec.bridgedOutputs.empty());
  // A newer id than the record's enters the output in the record and makes the record's voice
  // source the bridge's consumer, the target of later voice writes.
  o->InitData(10, &rec);
  EXPECT_EQ(rec.bridgedOutputs, std::vector<CInstOutput*>{o});
  EXPECT_EQ(o->GetBridge()->consumer, voice);

  FakeProcess proc;
  auto* sp = reinterpret_cast<CSoundProcess*>(&proc);
  // The mono section's process holds the value in the mono slot (32); voices read their own
  // slot (64), written through the voice hook.
  o->InitData2(11, sp, 0);
  EXPECT_EQ(proc.outputs, std::vector<CInstOutput*>{o});
  for (int l = 0; l < 4; ++l) EXPECT_EQ(Lane(proc.block, 32, l), 0.25f);

  src->f = 0.75f;
  // One send reaches both places: the mono slot at 32 directly, and the voice slot at 64 through
  // the hook. The single recorded write also shows that InitData2 made none.
  o->Send(12);
  for (int l = 0; l < 4; ++l) EXPECT_EQ(Lane(proc.block, 32, l), 0.75f);
  ASSERT_EQ(g_voiceWrites.size(), 1u);
  EXPECT_EQ(std::get<1>(g_voiceWrites[0]), 64);
  EXPECT_EQ(std::get<2>(g_voiceWrites[0]), 0.75f);

  // A second block, so the value found at 64 can come only from this call; true selects the poly
  // offset.
  alignas(16) uint8_t poly[256] = {};
  o->WriteBridgeValue(poly, true);
  EXPECT_EQ(Lane(poly, 64, 3), 0.75f);
  // Once the process is forgotten, a later send must not write into its block, which may be gone
  // by then.
  o->ForgetSoundProcess(sp);
  EXPECT_EQ(o->GetBridge()->process, nullptr);
  src->f = 2.0f;
  o->Send(13);  // no process: the old block keeps its value
  EXPECT_EQ(Lane(proc.block, 32, 0), 0.75f);
}

// A Poly output gets no bridge and passes the steps to its component. The 100 and 77 are told
// apart from a bridge's work by their size, since a bridge would have moved next by 16.
TEST_F(BridgeTest, OtherTypesForwardTheStreamSteps) {
  TestModule m;
  struct Stream : ValueComp {
    using ValueComp::ValueComp;
    void R2L_AllocateOffsets(int, int* next, int) override { *next += 100; }
    int R2L_GetOffset(int) override { return 77; }
  };
  auto* s = m.Add<Stream>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Poly})));
  int next = 0;
  s->Output(0)->AllocateOffsets(1, &next);
  EXPECT_EQ(next, 100);
  EXPECT_EQ(s->Output(0)->GetOffset(), 77);
  EXPECT_EQ(s->Output(0)->GetBridge(), nullptr);
}

TEST_F(BridgeTest, AudioThreadNeverSeesTornLanes) {
  CSynth synth;
  TestModule m(&synth);
  auto* src = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Float})));
  FakeProcess proc;
  auto* sp = reinterpret_cast<CSoundProcess*>(&proc);
  CInstOutput* o = src->Output(0);
  int next = 16;
  o->AllocateOffsets(1, &next);
  o->InitData2(2, sp, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread audio([&] {
    // The offset is 16 because next started there and this is the first allocation.
    auto* lanes = reinterpret_cast<uint32_t*>(proc.block + 16);
    while (!stop.load()) {
      for (int l = 0; l < 4; ++l) {
        uint32_t bits = std::atomic_ref<uint32_t>(lanes[l]).load(std::memory_order_relaxed);
        float f;
        std::memcpy(&f, &bits, 4);
        if (f != 0.0f && f != 1.0f && f != -3.0f) bad++;
      }
    }
  });
  for (int i = 0; i < 20000; ++i) {
    src->f = (i & 1) ? 1.0f : -3.0f;
    o->Send(10 + i);
  }
  // The reader loops until it sees this, so it must come before the join; the count is final only
  // after the join.
  stop = true;
  audio.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace

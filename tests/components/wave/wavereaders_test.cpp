// Stream wave readers compiled into a section and run sample by sample: index rounding and
// limits, channel variants, bytes, integers and nibbles, the hop gate, the shared patched
// code and the reader protocol.
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "compiler/code.h"
#include "compiler/listing.h"
#include "components/wave/streams/arrayreaders.h"
#include "components/wave/streams/wavereaders.h"
#include "core/dynbase.h"
#include "platform/exec/exec.h"
#include "wave_fixture.h"

using namespace wavetest;

namespace {

// A mem over an arena block (as producers make them), freed with the test.
struct ArenaMem {
  // The size is in bytes, so 8 stereo float frames are passed as 64. The bytes are copied, so
  // tests look for later writes in data, not in the array they passed.
  ArenaMem(const void* bytes, int32_t size, int32_t channels) {
    data = qv::exec::AllocData(size_t(size) + 16);
    std::memcpy(data, bytes, size_t(size));
    mem = new MemBuffer(data, size, channels);
  }
  // The mem goes before its block: deleting a MemBuffer makes its readers drop it, and until then
  // their blocks still point into data.
  ~ArenaMem() {
    delete mem;
    qv::exec::FreeData(data);
  }
  void* data;
  MemBuffer* mem;
};

// A stream source whose lanes the test writes (its code writes nothing).
class LaneSource : public CInstDynBase2 {
 public:
  LaneSource(CSynth* e, CInstCustom* p, CSymbol* s) : CInstDynBase2(e, p, s, 0, 0) { Recompile(); }
};

// A test calls Reader, then Hold and Compile in either order, then SetIndex, Run and Out.
// SetIndex, Run and Out work on the section behind o, so they need a Compile first. A second
// Reader call replaces src, r and index but leaves o on the old section until the next Compile or
// MakeOut.
class WaveReaders : public WaveFixture {
 protected:
  // Reader `id` with a mem source on input 0 and an index stream (Float to Poly, or Int to
  // PolyInt) on input 1, its outputs on a two-input stand-in output.
  CInst* Reader(int id, bool intIndex = false) {
    src = Source();
    r = Make(id);
    EXPECT_NE(r, nullptr) << id;
    Link(src, 0, r, 0);
    // Both symbols are static, so they are made once and shared by later calls and tests; the ids
    // 9950 and 9951 stay reserved for them.
    static CSymbol* poly = coretest::KeepSymbol(coretest::MakeSymbol(9950, {}, {ConnType::Poly}));
    static CSymbol* polyInt = coretest::KeepSymbol(coretest::MakeSymbol(9951, {}, {ConnType::PolyInt}));
    index = new LaneSource(synth.get(), M(), intIndex ? polyInt : poly);
    module->AddChild(index);
    Link(index, 0, r, 1);
    return r;
  }
  // Links the first outs outputs of the reader to a fresh output instance; with outs of 1 its
  // second input stays unlinked. The type must match the reader's outputs: PolyInt for the integer
  // readers, Mono for the float writers.
  void Compile(int outs, int type = ConnType::Poly) {
    o = MakeOut(2, type);
    for (int k = 0; k < outs; ++k) Link(r, k, o, k);
    Rebuild();
  }
  // Compiles the section behind o again, which is needed once a reader has switched to other code,
  // as between mono and stereo mems. The change id moves on by 10 so that no two compiles here
  // share one. A failing ASSERT leaves this function, not the calling test.
  void Rebuild() {
    o->CompileSection(synth->m_changeId += 10);
    ASSERT_TRUE(o->m_result.ok);
  }
  // Changing src->mem alone tells the reader nothing; the trigger on input 0 makes it fetch the
  // mem. Readers with their mem on another input need their own trigger, as 528 does with input 2.
  void Hold(MemBuffer* m) {
    src->mem = m;
    Trigger(r, 0);
  }
  // Copies 16 raw bytes over the index source's output, so V must be a 4-byte type: float for
  // Poly, int32_t for PolyInt. The source's code writes nothing, so the lanes stay until the next
  // call.
  template <class V>
  void SetIndex(const V (&lanes)[4]) {
    std::memcpy(o->m_process->Data() + index->R2L_GetOffset(0), lanes, 16);
  }
  // The counter matters to readers with a hop mask. The default 0 passes any mask, since 0 & mask
  // is 0.
  void Run(uint32_t counter = 0) { o->m_code.RunSample(o->m_process->Data(), counter); }
  void Out(int i, float v[4]) { o->Lanes(i, v); }
  // Lanes hands out floats, so the bits are copied back to integers; a conversion by value would
  // give wrong numbers.
  void OutInt(int i, int32_t v[4]) {
    float f[4];
    o->Lanes(i, f);
    std::memcpy(v, f, 16);
  }

  // These point to the instances made last. A test that needs an earlier reader keeps its own
  // pointer before calling Reader again.
  MemSource* src = nullptr;
  CInst* r = nullptr;
  CInst* index = nullptr;
  streamtest::TestOut* o = nullptr;
};

// Interleaved stereo, 8 bytes per frame: frame i holds i + 0.25 on the left and -i - 0.5 on the
// right. The values differ between frames and channels, so a wrong offset shows up in the
// comparison.
std::vector<float> Frames(int n) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(float(i) + 0.25f);
    v.push_back(-float(i) - 0.5f);
  }
  return v;
}

TEST_F(WaveReaders, StereoIndexRoundsAndLimits) {
  for (int id : {451, 342, 532}) {
    Reader(id);
    std::vector<float> f = Frames(8);
    ArenaMem m(f.data(), 64, 2);
    Hold(m.mem);
    Compile(2);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Halves go to the even neighbour: 3.5 gives 4, 2.5 gives 2, 6.5 gives 6 and 0.5 gives 0. The
    // result is held within 0 to 7, so -3 and -inf read frame 0 while 100 and inf read frame 7.
    // NaN also ends at the last frame.
    struct Case {
      float lanes[4];
      int frames[4];
    } cases[] = {{{3.5f, 2.5f, -3.0f, 100.0f}, {4, 2, 0, 7}}, {{nan, inf, -inf, 0.49f}, {7, 7, 0, 0}},
                 {{6.5f, 5.5f, 1.5f, 0.5f}, {6, 6, 2, 0}}};
    for (const auto& c : cases) {
      SetIndex(c.lanes);
      Run();
      float l[4], rr[4];
      Out(0, l);
      Out(1, rr);
      for (int k = 0; k < 4; ++k) {
        // Frame k starts at element 2k: index 3.5 reads frame 4, so the left is f[8] = 4.25 and
        // the right f[9] = -4.5.
        EXPECT_EQ(l[k], f[2 * size_t(c.frames[k])]) << id << " lane " << k << " index " << c.lanes[k];
        EXPECT_EQ(rr[k], f[2 * size_t(c.frames[k]) + 1]) << id << " lane " << k;
      }
    }
    // Asked for a plain float, the reader answers with its last index: 64 bytes / 8 per frame - 1
    // = 7.
    EXPECT_EQ(r->R2L_GetFloat(0, 0), 7.0f) << id;
    EXPECT_EQ(r->R2L_GetFloat(0, 1), 7.0f) << id;
  }
}

TEST_F(WaveReaders, MonoMemsAndTheSwitchToStereo) {
  Reader(451);
  std::vector<float> mono = {0.5f, 1.5f, 2.5f};
  ArenaMem m(mono.data(), 12, 1);
  Hold(m.mem);
  Compile(2);
  // Index 9 lies past the three samples and is limited to 2, so lane 3 reads 2.5.
  float lanes[4] = {0, 1, 2, 9};
  SetIndex(lanes);
  Run();
  float l[4], rr[4];
  Out(0, l);
  Out(1, rr);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(l[k], mono[size_t(std::min(k, 2))]);
    // With a mono mem, 451 gives the same sample on both outputs.
    EXPECT_EQ(rr[k], l[k]);
  }
  auto* read = dynamic_cast<CInstWaveReaderBase*>(r);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Channels(), 1);
  // A stereo mem: new code for frames; the same mem again changes nothing.
  std::vector<float> f = Frames(4);
  ArenaMem s(f.data(), 32, 2);
  Hold(s.mem);
  EXPECT_EQ(read->Channels(), 2);
  // The code pointer is kept to show that a mem with the same channel count does not make the
  // reader build its code again.
  CCode* code = read->Code();
  Hold(s.mem);
  EXPECT_EQ(read->Code(), code);
  // The section was compiled from the mono code, so it has to be built again before the stereo
  // frames can be read.
  Rebuild();
  SetIndex(lanes);
  Run();
  Out(0, l);
  Out(1, rr);
  // Index 9 is limited to frame 3 of 4, elements 6 and 7: 3.25 and -3.5.
  EXPECT_EQ(l[3], f[6]);
  EXPECT_EQ(rr[3], f[7]);
  EXPECT_EQ(r->R2L_GetFloat(0, 0), 3.0f);

  // 349 reads one float, 532's mono variant leaves its right output alone.
  Reader(349);
  Hold(m.mem);
  o = MakeOut(2);
  Link(r, 0, o, 0);
  Rebuild();
  SetIndex(lanes);
  Run();
  Out(0, l);
  EXPECT_EQ(l[1], 1.5f);
  EXPECT_EQ(r->R2L_GetFloat(0, 0), 2.0f);
  Reader(532);
  Hold(m.mem);
  Compile(2);
  std::memset(o->m_process->Data() + r->R2L_GetOffset(1), 0, 16);
  float seven[4] = {7, 7, 7, 7};
  // The sevens are planted in the reader's own right output, so the check after Run can tell an
  // untouched output from one written with the sample or zero.
  std::memcpy(o->m_process->Data() + r->R2L_GetOffset(1), seven, 16);
  SetIndex(lanes);
  Run();
  Out(0, l);
  Out(1, rr);
  EXPECT_EQ(l[2], 2.5f);
  EXPECT_EQ(rr[2], 7.0f);
}

TEST_F(WaveReaders, BytesIntegersAndNibbles) {
  const uint8_t bytes[16] = {0x00, 0x7F, 0xFF, 0xA7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  {
    Reader(379);
    // Only the first 3 bytes belong to the mem, so index 3 must read 0xFF from byte 2 and not the
    // 0xA7 that follows it in the array.
    ArenaMem m(bytes, 3, 1);
    Hold(m.mem);
    Compile(1);
    float lanes[4] = {0, 1, 2, 3};
    SetIndex(lanes);
    Run();
    float v[4];
    Out(0, v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 127.0f);
    EXPECT_EQ(v[2], 255.0f);
    EXPECT_EQ(v[3], 255.0f);  // limited to the last byte
    EXPECT_EQ(r->R2L_GetFloat(0, 0), 2.0f);
  }
  {
    Reader(482, true);
    ArenaMem m(bytes, 16, 1);
    Hold(m.mem);
    Compile(2, ConnType::PolyInt);
    int32_t lanes[4] = {3, -5, 1, 400};
    SetIndex(lanes);
    Run();
    int32_t hi[4], lo[4];
    OutInt(0, hi);
    OutInt(1, lo);
    // The first output has the high nibble, the second the low one. Index 3 reads 0xA7 as 10 and
    // 7, -5 is limited to byte 0, 1 reads 0x7F as 7 and 15, and 400 is limited to byte 15, whose
    // 12 splits into 0 and 12.
    EXPECT_EQ(hi[0], 10);
    EXPECT_EQ(lo[0], 7);
    EXPECT_EQ(hi[1], 0);
    EXPECT_EQ(lo[1], 0);
    EXPECT_EQ(hi[2], 7);
    EXPECT_EQ(lo[2], 15);
    EXPECT_EQ(hi[3], 0);
    EXPECT_EQ(lo[3], 12);
    EXPECT_EQ(r->R2L_GetInt(0, 0), 15);
  }
  {
    Reader(491, true);
    ArenaMem m(bytes, 16, 2);
    Hold(m.mem);
    EXPECT_EQ(r->R2L_GetInt(0, 0), 1);  // two channels: bytes / 8 - 1
    EXPECT_EQ(r->R2L_GetFloat(0, 0), 1.0f);
    Compile(1, ConnType::PolyInt);
    // The limit here is 1, so index 3 reads the word at byte 4, the same as index 1. The smallest
    // integer goes to word 0.
    int32_t lanes[4] = {0, 1, 3, std::numeric_limits<int32_t>::min()};
    SetIndex(lanes);
    Run();
    int32_t v[4];
    OutInt(0, v);
    int32_t w0, w1;
    std::memcpy(&w0, bytes, 4);
    std::memcpy(&w1, bytes + 4, 4);
    EXPECT_EQ(v[0], w0);
    EXPECT_EQ(v[1], w1);
    EXPECT_EQ(v[2], w1);
    EXPECT_EQ(v[3], w0);
  }
}

TEST_F(WaveReaders, HopGatesBySampleCounter) {
  // A hop of h gives the mask 2^h - 1, with h held within 0 to 12: 2 gives 3, 20 gives 4095, and
  // -1 and 0 give 0, which lets each sample through.
  struct Case {
    int32_t hop;
    uint32_t mask;
  } cases[] = {{2, 3}, {20, 4095}, {-1, 0}, {0, 0}};
  for (const auto& c : cases) {
    Reader(532);
    auto* hop = Value(ConnType::Int);
    hop->i = c.hop;
    Link(hop, 0, r, 2);
    // The hop is fetched on this trigger, so it comes after the value is set and linked.
    Trigger(r, 2);
    std::vector<float> f = Frames(64);
    ArenaMem m(f.data(), 64 * 8, 2);
    Hold(m.mem);
    Compile(2);
    auto* read = dynamic_cast<CInstPolyWaveRead2*>(r);
    ASSERT_EQ(read->m_maskPatches.size(), 1u);
    uint32_t mask = 0;
    // A patch position is a byte offset into stage 1 of the code. The mask is copied out with
    // memcpy because an operand inside an instruction need not be aligned.
    std::memcpy(&mask, read->Code()->GetStage(1) + read->m_maskPatches[0], 4);
    EXPECT_EQ(mask, c.mask) << c.hop;
    for (uint32_t counter = 1; counter < 12; ++counter) {
      const float idx = float(counter);
      float lanes[4] = {idx, idx, idx, idx};
      SetIndex(lanes);
      // The output is saved before the run, because a sample held back by the gate must leave it
      // as it was. With mask 3, counters 4 and 8 read new frames and 5 to 7 keep frame 4. With
      // mask 4095 none of the counters 1 to 11 passes.
      float before[4];
      Out(0, before);
      Run(counter);
      float after[4];
      Out(0, after);
      if ((counter & c.mask) == 0)
        EXPECT_EQ(after[0], f[2 * counter]) << c.hop << " " << counter;
      else
        EXPECT_EQ(after[0], before[0]) << c.hop << " " << counter;
    }
  }
}

TEST_F(WaveReaders, SharedCodeIsPatchedPerInstance) {
  std::vector<float> f = Frames(4);
  ArenaMem m(f.data(), 32, 2);
  std::vector<CInstPolyWaveRead2*> readers;
  for (int k = 0; k < 2; ++k) {
    Reader(451);
    Hold(m.mem);
    // Reader overwrites r on its next call, so both instances are collected here for the
    // comparison.
    readers.push_back(dynamic_cast<CInstPolyWaveRead2*>(r));
  }
  for (CInstPolyWaveRead2* rd : readers) {
    ASSERT_EQ(rd->Channels(), 2);
    // Each patched immediate is the operand of a "mov eax,N;" in the listing of the stage.
    const uint8_t* stage = rd->Code()->GetStage(1);
    const int size = rd->Code()->GetStageSize(1);
    EXPECT_EQ(rd->m_dataPatches.size(), 5u);
    EXPECT_EQ(rd->m_lastPatches.size(), 1u);
    std::vector<std::pair<int, std::string>> lines;
    // Splits the stage into instructions with their start offsets. DisassembleInstruction moves
    // pos on; an empty text ends the loop, so bytes it cannot decode do not keep it running.
    for (int pos = 0; pos < size;) {
      const int start = pos;
      const std::string text = DisassembleInstruction(stage, &pos, size);
      if (text.empty()) break;
      lines.push_back({start, text});
    }
    // Finds the instruction that contains offset at. The start is excluded because an operand
    // comes after the opcode; the last instruction ends at size.
    auto textAt = [&](int at) {
      for (size_t i = 0; i < lines.size(); ++i) {
        const int end = i + 1 < lines.size() ? lines[i + 1].first : size;
        if (lines[i].first < at && at < end) return lines[i].second;
      }
      return std::string();
    };
    // A result of 0 from rfind with position 0 means that the text starts with the wanted "mov
    // eax," and this instance's own address.
    for (int at : rd->m_dataPatches)
      EXPECT_EQ(textAt(at).rfind("mov eax," + std::to_string(rd->DataSlotAddress()), 0), 0u) << textAt(at);
    EXPECT_EQ(textAt(rd->m_lastPatches[0]).rfind("mov eax," + std::to_string(rd->LastIndexAddress()), 0), 0u);
    // Had a patch position been missed, the placeholder address would still stand in the stage.
    EXPECT_TRUE(wavereaders::FindImmediates(stage, size, wavereaders::kAddressPlaceholder).empty());
  }
  // The two instances differ in the addresses written in, not in where they are written, as both
  // come from the same code.
  EXPECT_NE(readers[0]->DataSlotAddress(), readers[1]->DataSlotAddress());
  EXPECT_EQ(readers[0]->m_dataPatches, readers[1]->m_dataPatches);
}

TEST_F(WaveReaders, WithoutAMemOutputsKeepTheirValues) {
  Reader(451);
  std::vector<float> f = Frames(1024);
  // Made on the heap so that the test can destroy the mem halfway, while the reader still holds
  // it.
  auto* m = new ArenaMem(f.data(), 1024 * 8, 2);
  Hold(m->mem);
  EXPECT_EQ(r->R2L_GetFloat(0, 0), 1023.0f);
  Compile(2);
  float lanes[4] = {5, 5, 5, 5};
  SetIndex(lanes);
  Run();
  float v[4];
  Out(0, v);
  EXPECT_EQ(v[0], f[10]);
  auto* read = dynamic_cast<CInstWaveReaderBase*>(r);
  EXPECT_TRUE(m->mem->HasReader(read));
  // The mem dies: the reader forgets it, the code writes nothing.
  src->mem = nullptr;
  delete m;
  EXPECT_EQ(read->HeldMem(), nullptr);
  EXPECT_EQ(r->R2L_GetFloat(0, 0), 0.0f);
  float other[4] = {1, 2, 3, 4};
  SetIndex(other);
  // The section runs without a Rebuild: the compiled code looks up the data through the reader's
  // block, so a mem that goes away takes effect at once. Still reading would give frame 1 in lane
  // 0; instead 5.25 stays.
  Run();
  Out(0, v);
  EXPECT_EQ(v[0], f[10]);
  // Detach leaves a held mem's list.
  std::vector<float> g = Frames(2);
  ArenaMem m2(g.data(), 16, 2);
  Hold(m2.mem);
  EXPECT_TRUE(m2.mem->HasReader(read));
  // Detaching takes the reader off the mem's list and clears its data address, though the source
  // still has the mem. Reattaching puts it back on the list without a trigger from the test.
  r->Detach();
  EXPECT_FALSE(m2.mem->HasReader(read));
  EXPECT_EQ(read->Block()->data, 0u);
  r->Reattach();
  EXPECT_TRUE(m2.mem->HasReader(read));
  // A mem below one element is held but read from nowhere.
  ArenaMem tiny(g.data(), 4, 2);
  Hold(tiny.mem);
  EXPECT_EQ(read->HeldMem(), tiny.mem);
  EXPECT_EQ(read->Block()->data, 0u);
}

// Writers: the mem on input 0, the index and values as lanes the test writes.
class WaveWriters : public WaveReaders {
 protected:
  // srcOut: the source's output linked to input 0 (0 Mem, 1 MemArray, -1 none).
  CInst* Writer(int id, int streamInputs, int type, int srcOut = 0) {
    src = Source();
    r = Make(id);
    EXPECT_NE(r, nullptr) << id;
    // With -1 input 0 stays unlinked, which is how the built-in waves of 363 are reached.
    if (srcOut >= 0) Link(src, srcOut, r, 0);
    CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9952, {}, {type}));
    // Emptied so that the positions in ins belong to the instance just made and not to an earlier
    // one.
    ins.clear();
    for (int k = 0; k < streamInputs; ++k) {
      auto* l = new LaneSource(synth.get(), M(), sym);
      module->AddChild(l);
      Link(l, 0, r, k + 1);
      ins.push_back(l);
    }
    return r;
  }
  template <class V>
  void SetIn(int k, const V (&lanes)[4]) {
    std::memcpy(o->m_process->Data() + ins[size_t(k)]->R2L_GetOffset(0), lanes, 16);
  }
  // Here entry k feeds input k + 1, as input 0 has the mem. The 528 test fills the list itself
  // with sources on inputs 0, 1 and 3.
  std::vector<CInst*> ins;
};

TEST_F(WaveWriters, MonoWritesLaneZeroWithinTheMem) {
  Writer(355, 2, ConnType::Mono);
  float data[4] = {0, 0, 0, 0};
  ArenaMem m(data, 16, 1);
  Hold(m.mem);
  Compile(1, ConnType::Mono);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The two ends differ: an index past the last element is dropped, while one below 0 writes
  // element 0, as NaN does. So 4.0 and 1e9 write nothing to the 4 floats, and 2.5 rounds to the
  // even 2.
  struct Case {
    float index;
    int element;  // -1: nothing written
  } cases[] = {{3.4f, 3}, {4.0f, -1}, {-2.0f, 0}, {nan, 0}, {2.5f, 2}, {1e9f, -1}};
  float value = 1;
  for (const auto& c : cases) {
    std::vector<float> before(static_cast<float*>(m.data), static_cast<float*>(m.data) + 4);
    const float idx[4] = {c.index, 1, 1, 1};
    // The lanes differ, so the checks show both that all four pass to the output and that the mem
    // receives lane 0 alone.
    const float in[4] = {value, value + 0.5f, value + 0.25f, value + 0.125f};
    SetIn(0, idx);
    SetIn(1, in);
    Run();
    float out[4];
    Out(0, out);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], in[k]);
    std::vector<float> want = before;
    if (c.element >= 0) want[size_t(c.element)] = value;
    // The whole mem is compared, so a write to a wrong element fails too. The value grows by 1 per
    // case, so an old write cannot pass for a new one.
    EXPECT_EQ(std::vector<float>(static_cast<float*>(m.data), static_cast<float*>(m.data) + 4), want) << c.index;
    value += 1;
  }
  EXPECT_EQ(r->R2L_GetFloat(0, 0), 3.0f);
}

TEST_F(WaveWriters, StereoPassesThroughWithoutAMemAndWritesFrames) {
  Writer(345, 3, ConnType::Mono);
  Compile(2, ConnType::Mono);
  const float idx[4] = {1, 1, 1, 1}, l[4] = {1, 2, 3, 4}, rr[4] = {5, 6, 7, 8};
  SetIn(0, idx);
  SetIn(1, l);
  SetIn(2, rr);
  Run();
  float a[4], b[4];
  Out(0, a);
  Out(1, b);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(a[k] == l[k] && b[k] == rr[k]);
  float data[6] = {};
  ArenaMem m(data, 24, 2);
  // The mem arrives after the compile and is written without a Rebuild. Index 1 is elements 2 and
  // 3, which take lane 0 of each channel: 1 and 5.
  Hold(m.mem);
  Run();
  EXPECT_EQ(static_cast<float*>(m.data)[2], 1.0f);
  EXPECT_EQ(static_cast<float*>(m.data)[3], 5.0f);
  EXPECT_EQ(static_cast<float*>(m.data)[0], 0.0f);
  // The mem dies: the writer forgets it and writes nowhere.
  auto* w = dynamic_cast<CInstWaveReaderBase*>(r);
  // Writers share the readers' base class and enter themselves in the same list of the mem.
  EXPECT_TRUE(m.mem->HasReader(w));
}

TEST_F(WaveWriters, ByteWritesTheLowByteOnly) {
  Writer(377, 2, ConnType::PolyInt);
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ArenaMem m(bytes, 8, 1);
  Hold(m.mem);
  Compile(1, ConnType::PolyInt);
  // Unlike the float writer 355, this one limits the index at both ends: 10 goes to byte 7 and -3
  // to byte 0. Of 0x1234 the byte 0x34 is stored, while the output passes the full value on.
  struct Case {
    int32_t index, value;
    int at;
  } cases[] = {{2, 0x1234, 2}, {10, 0x99, 7}, {-3, 0x1FF, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> want(static_cast<uint8_t*>(m.data), static_cast<uint8_t*>(m.data) + 8);
    want[size_t(c.at)] = uint8_t(c.value & 0xFF);
    const int32_t idx[4] = {c.index, 0, 0, 0}, in[4] = {c.value, 7, 7, 7};
    SetIn(0, idx);
    SetIn(1, in);
    Run();
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(m.data), static_cast<uint8_t*>(m.data) + 8), want)
        << c.index;
    int32_t out[4];
    OutInt(0, out);
    EXPECT_EQ(out[0], c.value);
  }
  EXPECT_EQ(r->R2L_GetInt(0, 0), 7);
}

// One byte is stored and no other: the mem's last byte lies at the end of a page whose next
// page is read-only, so a store of the byte's whole word would fault (run in a child).
TEST_F(WaveWriters, ByteWritesExactlyOneByte) {
  auto run = [this] {
    Writer(377, 2, ConnType::PolyInt);
    // Rounding up to a page boundary skips at most 4095 bytes, so three pages always leave two
    // whole ones: the first for the mem, the second to protect. A block at 0x1010 gives a page at
    // 0x2000.
    uint8_t* block = static_cast<uint8_t*>(qv::exec::AllocData(3 * 4096));
    uint8_t* page = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 4095) & ~uintptr_t(4095));
    uint8_t* bytes = page + 4096 - 8;
    for (int k = 0; k < 8; ++k) bytes[k] = uint8_t(0xA0 + k);
    MemBuffer mem(bytes, 8, 1);
    Hold(&mem);
    Compile(1, ConnType::PolyInt);
    // Protected just before the run, after the setup has done its writing. Exit code 2 means the
    // protection failed, 3 that the bytes differ, 0 that they match.
    if (mprotect(page + 4096, 4096, PROT_READ) != 0) std::_Exit(2);
    const int32_t idx[4] = {7, 0, 0, 0}, in[4] = {0x1234, 7, 7, 7};
    SetIn(0, idx);
    SetIn(1, in);
    Run();
    const uint8_t want[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x34};
    std::_Exit(std::memcmp(bytes, want, 8) == 0 ? 0 : 3);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

// Wave Write Byte's Init passes two default re-links downstream, each with a fresh id.
TEST_F(WaveWriters, ByteInitReLinksDownstreamTwice) {
  class ReLinks : public CInst {
   public:
    ReLinks(CInstCustom* p, CSymbol* s) : CInst(nullptr, p, s, 0, 0) {}
    void L2R_ReLink(int id, int) override { ids.push_back(id); }
    std::vector<int> ids;
  };
  Writer(377, 2, ConnType::PolyInt);
  auto* down = new ReLinks(M(), coretest::KeepSymbol(coretest::MakeSymbol(9953, {ConnType::PolyInt}, {})));
  module->AddChild(down);
  Link(r, 0, down, 0);
  // Drops what the linking itself may have recorded, so the count covers Init alone.
  down->ids.clear();
  r->Init();
  ASSERT_EQ(down->ids.size(), 2u);
  EXPECT_NE(down->ids[0], down->ids[1]);
}

// The refresh after an edit runs Init: a reader and a writer whose input now yields another
// mem read and write the new one at once, without a trigger.
TEST_F(WaveReaders, AnEditMakesReadersTakeTheNewMem) {
  Reader(451);
  std::vector<float> a = Frames(4), b = Frames(8);
  ArenaMem ma(a.data(), 32, 2), mb(b.data(), 64, 2);
  Hold(ma.mem);
  auto* read = dynamic_cast<CInstWaveReaderBase*>(r);
  ASSERT_EQ(read->HeldMem(), ma.mem);
  MemSource* readerSource = src;
  CInst* reader = r;
  // Make leaves src and r alone, so the writer is linked to the same source as the reader and both
  // see the one change of mem.
  auto* writer = dynamic_cast<CInstWaveReaderBase*>(Make(355));
  ASSERT_NE(writer, nullptr);
  Link(src, 0, writer, 0);
  writer->Init();
  ASSERT_EQ(writer->HeldMem(), ma.mem);
  readerSource->mem = mb.mem;  // what an edit upstream changed; nothing is triggered
  // The current module is set just for the refresh and cleared again afterwards.
  synth->m_pCurrentModule = M();
  synth->UpdateAfterEdit(false, false, true);
  synth->m_pCurrentModule = nullptr;
  EXPECT_EQ(read->HeldMem(), mb.mem);
  EXPECT_EQ(writer->HeldMem(), mb.mem);
  EXPECT_EQ(reader->R2L_GetFloat(0, 0), 7.0f);
  EXPECT_FALSE(ma.mem->HasReader(read));
}

// Wave Array Read (452) and Wave Array Mono Read (363): wave index on input 1, sample index
// on input 2.
class ArrayReaders : public WaveWriters {
 protected:
  CInst* ArrayReader(int id) {
    return Writer(id, 2, ConnType::Poly, 1);
  }
  // The counterpart of Hold for arrays: the trigger makes the reader fetch the new array. The
  // array belongs to the test.
  void Take(CMemArray* a) {
    src->array = a;
    Trigger(r, 0);
  }
};

TEST_F(ArrayReaders, StereoArrayRangesAndMissingWaves) {
  std::vector<std::unique_ptr<ArenaMem>> mems;
  CMemArray arr;
  for (int w = 0; w < 3; ++w) {
    std::vector<float> f = Frames(20);
    // Wave w is raised by 100w, so a value names its wave: frame 10 of wave 1 is 110.25 on the
    // left and 89.5 on the right.
    for (float& x : f) x += 100.0f * float(w);
    mems.push_back(std::make_unique<ArenaMem>(f.data(), 160, 2));
    arr.push_back(mems.back()->mem);
  }
  ArrayReader(452);
  Take(&arr);
  Compile(2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The wave index is rounded but not limited: 3.0, -0.2 and NaN name no wave and give 0 on both
  // sides. The sample index is limited: 25 reads frame 19 and -5 frame 0. In the last lane 0.5
  // picks wave 0 and 1.5 frame 2, so 2.25 and -2.5.
  struct Case {
    float wave[4], sample[4];
    float left[4], right[4];
  } cases[] = {
      {{1.4f, 3.0f, -0.2f, 0.0f}, {10, 10, 10, 25},
       {110.25f, 0, 0, 19.25f}, {-110.5f + 200.0f, 0, 0, -19.5f}},
      {{nan, 2.0f, 1.6f, 0.5f}, {0, -5, 2.5f, 1.5f},
       {0, 200.25f, 202.25f, 2.25f}, {0, 199.5f, 197.5f, -2.5f}},
  };
  for (const auto& c : cases) {
    SetIn(0, c.wave);
    SetIn(1, c.sample);
    Run();
    float l[4], rr[4];
    Out(0, l);
    Out(1, rr);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(l[k], c.left[k]) << "lane " << k << " wave " << c.wave[k];
      EXPECT_EQ(rr[k], c.right[k]) << "lane " << k << " wave " << c.wave[k];
    }
  }
  // A mem of the array destroyed: its entries read nothing, the others keep playing.
  auto* read = dynamic_cast<CInstMemArrayToStream2*>(r);
  EXPECT_TRUE(mems[1]->mem->HasReader(read));
  delete mems[1]->mem;
  // An empty mem takes the place of the deleted one, so ArenaMem's destructor has a live object to
  // delete.
  mems[1]->mem = new MemBuffer(mems[1]->data, 0, 0);
  // The -7 marks the output before the run. A destroyed wave leaves it standing, whereas a wave
  // index outside the array writes 0.
  const float w1[4] = {1, 1, 0, 2}, s10[4] = {10, 10, 10, 10}, before[4] = {-7, -7, -7, -7};
  std::memcpy(o->m_process->Data() + r->R2L_GetOffset(0), before, 16);
  SetIn(0, w1);
  SetIn(1, s10);
  Run();
  float l[4];
  Out(0, l);
  EXPECT_EQ(l[0], -7.0f);
  EXPECT_EQ(l[2], 10.25f);
  EXPECT_EQ(l[3], 210.25f);
  EXPECT_EQ(read->Waves()[1], nullptr);
}

TEST_F(ArrayReaders, MonoVariantAndBuiltInWaves) {
  std::vector<float> mono = {0.5f, 1.5f, 2.5f, 3.5f};
  ArenaMem m(mono.data(), 16, 1);
  CMemArray arr{m.mem};
  ArrayReader(452);
  auto* read = dynamic_cast<CInstMemArrayToStream2*>(r);
  EXPECT_EQ(read->Channels(), 2);
  Take(&arr);
  EXPECT_EQ(read->Channels(), 1);
  Compile(2);
  const float w[4] = {0, 0, 0, 0}, s[4] = {0, 1, 3, 9};
  SetIn(0, w);
  SetIn(1, s);
  Run();
  float l[4], rr[4];
  Out(0, l);
  Out(1, rr);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(l[k], mono[size_t(std::min<int>(int(s[k]), 3))]);
    EXPECT_EQ(rr[k], l[k]);
  }
  // [mono, stereo] runs the stereo variant; the mono wave's frames stop inside its data.
  std::vector<float> f = Frames(4);
  ArenaMem st(f.data(), 32, 2);
  CMemArray mixed{m.mem, st.mem};
  Take(&mixed);
  EXPECT_EQ(read->Channels(), 2);
  // The block keeps the table as a 32-bit address, which FromAddr32 turns back into a pointer. Its
  // entries count 8-byte frames in the stereo variant: the mono wave's 16 bytes give 16 / 8 - 1 =
  // 1, the stereo wave's 32 give 3.
  const auto* lastTable = reinterpret_cast<const float*>(qv::exec::FromAddr32(read->Block()->lastTable));
  EXPECT_EQ(lastTable[0], 1.0f);
  EXPECT_EQ(lastTable[1], 3.0f);

  // 363 never linked: a ramp and half a sine.
  Writer(363, 2, ConnType::Poly, -1);
  Compile(1);
  const float waves[4] = {0, 1, 0, 0}, samples[4] = {128, 128, 300, 256};
  SetIn(0, waves);
  SetIn(1, samples);
  Run();
  float v[4];
  Out(0, v);
  // Sample 128 is half way up the ramp of wave 0 and the top of the half sine in wave 1. Samples
  // 256 and 300 both give 0.
  EXPECT_EQ(v[0], 0.5f);
  EXPECT_NEAR(v[1], 1.0f, 1e-4);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_EQ(v[3], 0.0f);
}

// Wave Table Read (528) over Wave Table's layout, against a float32 model of its steps.
TEST_F(ArrayReaders, WaveTableReadPicksWavesAndInterpolates) {
  const int n = 256;
  // 128 waves of 256 samples one after another. Each wave is raised by 0.01 times its number, so
  // reading a neighbouring wave misses the tolerance.
  std::vector<float> table(size_t(n / 2) * n);
  for (size_t i = 0; i < table.size(); ++i) table[i] = float(std::sin(double(i) * 0.37) + double(i / n) * 0.01);
  ArenaMem m(table.data(), int32_t(table.size() * 4), 1);
  src = Source();
  r = Make(528);
  ASSERT_NE(r, nullptr);
  CSymbol* poly = coretest::KeepSymbol(coretest::MakeSymbol(9953, {}, {ConnType::Poly}));
  CSymbol* boolean = coretest::KeepSymbol(coretest::MakeSymbol(9954, {}, {ConnType::PolyBoolean}));
  ins.clear();
  for (int k = 0; k < 3; ++k) {
    auto* l = new LaneSource(synth.get(), M(), k == 2 ? boolean : poly);
    module->AddChild(l);
    Link(l, 0, r, k == 2 ? 3 : k);
    ins.push_back(l);
  }
  Link(src, 0, r, 2);
  src->mem = m.mem;
  // The mem is on input 2 here, so Hold, which triggers input 0, would not make the reader take
  // it.
  Trigger(r, 2);
  Compile(1);
  const float freq[4] = {0.03f, 0.0f, 0.011f, 0.2f}, phase[4] = {0.0f, 0.25f, 0.5f, 0.1f};
  SetIn(0, freq);
  SetIn(1, phase);
  // The model's state between samples: the phase reached and the last sync value of each lane.
  float var[4] = {0, 0, 0, 0};
  bool prev[4] = {false, false, false, false};
  for (int step = 0; step < 40; ++step) {
    const bool sync[4] = {false, false, false, step == 20};
    uint32_t syncBits[4];
    for (int k = 0; k < 4; ++k) syncBits[k] = sync[k] ? 0xFFFFFFFFu : 0u;
    SetIn(2, *reinterpret_cast<const float(*)[4]>(syncBits));
    Run();
    float out[4];
    Out(0, out);
    for (int k = 0; k < 4; ++k) {
      // The phase restarts on the change from false to true; a sync that stays true lets it run
      // on. Lane 3 does this at step 20.
      const float carried = (sync[k] && !prev[k]) ? 0.0f : var[k];
      prev[k] = sync[k];
      // The wave: the richest below half the rate (rcpps is close enough away from the edges).
      const float rc = freq[k] == 0 ? INFINITY : 1.0f / freq[k];
      // A frequency of 0.03 gives 33.3 - 0.5 = 32.8, so wave 33. Frequency 0 gives infinity,
      // limited to 127; less 0.5 that is 126.5, which rounds to the even 126.
      const int w = int(std::nearbyint(std::min(rc, float(n / 2 - 1)) - 0.5f)) & (n / 2 - 1);
      // The phase moves by half the frequency per sample, so a frequency of 1 stands for half the
      // sample rate.
      float v = carried + freq[k] * 0.5f;
      if (v >= 1.0f) v -= 1.0f;
      var[k] = v;
      const float x = (v + phase[k]) * float(n);
      const float lower = std::nearbyint(x);
      const int il = int(lower);
      // Rest lies between -1 and 0, and its negative is the share of the upper sample. At step 0
      // lane 0 has x = 0.015 * 256 = 3.84, so lower is 4 and rest -0.34: the result lies 0.34 of
      // the way from sample 4 to 5.
      const float rest = lower - x - 0.5f;
      // The mask wraps both positions inside the wave, so sample 255 blends with sample 0 of the
      // same wave, and a phase sum above 1 starts over.
      const float fl = table[size_t(w) * n + size_t(il & (n - 1))], fu = table[size_t(w) * n + size_t((il + 1) & (n - 1))];
      const float want = fl + (fl - fu) * rest;
      ASSERT_NEAR(out[k], want, 1e-5) << "step " << step << " lane " << k;
      if (step == 0 && k == 0) { EXPECT_EQ(w, 33); }
      if (step == 0 && k == 1) { EXPECT_EQ(w, 126); }
    }
  }
  // A mem below two samples per wave is held as no table.
  float four[1] = {1};
  ArenaMem tiny(four, 4, 1);
  src->mem = tiny.mem;
  Trigger(r, 2);
  float before[4], after[4];
  Out(0, before);
  Run();
  Out(0, after);
  EXPECT_EQ(std::memcmp(before, after, 16), 0);
}

}  // namespace

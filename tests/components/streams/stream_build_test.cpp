// Input stream steps, the stream base and the section builder on real components.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "components/streams/arith.h"
#include "compiler/code.h"
#include "compiler/comp.h"
#include "platform/msgbox.h"
#include "compiler/var.h"
#include "core/codesink.h"
#include "core/dynbase.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/exec/exec.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

// A Float source.
coretest::ValueComp* Value(StreamFixture& f, float v) {
  // The symbol is static, so each later call reuses the one made by the first; only the component
  // itself is new each time.
  static CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9998, {}, {ConnType::Float}));
  auto* c = new coretest::ValueComp(f.M(), sym);
  c->f = v;
  f.module->AddChild(c);
  return c;
}

// Float to Poly fed by a value.
CInst* Source(StreamFixture& f, float v) {
  CInst* p = f.Make(19);
  f.Link(Value(f, v), 0, p, 0);
  return p;
}

// Writes four floats, 16 bytes, at a byte offset into the process data. The sources fill their
// slots when a section is built, so a test calls this after CompileSection to give each lane its
// own value.
void SetLanes(CSoundProcess* p, int offset, const float v[4]) { std::memcpy(p->Data() + offset, v, 16); }

// Copies the bits instead of comparing floats, so 0.0 and -0.0 count as different and an all-ones
// mask, which is a NaN as a float, can still be compared for equality.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

class StreamBuild : public StreamFixture {};

// Each slot is 16 bytes, four float lanes. The merged slot takes 4192 and the three sources follow
// at 4208, 4224 and 4240. The summing code is one load, two adds and one store of 7 bytes each,
// hence 28 bytes.
TEST_F(StreamBuild, ThreeLinksSumIntoTheMergedSlotWithTwentyEightBytesOfStageOneCode) {
  TestOut* out = MakeOut(1);
  CInst* a = Source(*this, 1.0f);
  CInst* b = Source(*this, 2.0f);
  CInst* c = Source(*this, 4.0f);
  Link(a, 0, out, 0);
  Link(b, 0, out, 0);
  Link(c, 0, out, 0);
  out->CompileSection(100);
  ASSERT_TRUE(out->m_result.ok);
  // The merged slot first, then the producers in link order.
  EXPECT_EQ(out->m_result.endOffsets, std::vector<int32_t>{4192});
  EXPECT_EQ(a->R2L_GetOffset(0), 4208);
  EXPECT_EQ(b->R2L_GetOffset(0), 4224);
  EXPECT_EQ(c->R2L_GetOffset(0), 4240);
  const uint8_t* code = out->m_code.PerSample().data;
  // The prologue is push rbp, then mov ebp,edi. Only the low 32 bits of the block address are
  // moved, so the process data must lie at an address that fits in 32 bits.
  std::vector<uint8_t> expect = {0x55, 0x8B, 0xEF};
  // Builds one 7-byte SSE instruction: 0F, the opcode, the ModRM byte and a little-endian 32-bit
  // displacement. ModRM 0x85 means xmm0 with [rbp+disp32], so a displacement of 4208 (0x1070)
  // appends 70 10 00 00.
  auto form = [&](uint8_t op2, uint8_t mod, int32_t d) {
    expect.insert(expect.end(), {0x0F, op2, mod});
    for (int i = 0; i < 4; ++i) expect.push_back(uint8_t(uint32_t(d) >> (8 * i)));
  };
  // Opcode 0x28 loads with movaps, 0x58 adds with addps and 0x29 stores with movaps. The first
  // link is loaded rather than added, so the merged slot needs no clearing beforehand.
  form(0x28, 0x85, 4208);
  form(0x58, 0x85, 4224);
  form(0x58, 0x85, 4240);
  form(0x29, 0x85, 4192);
  // The epilogue is pop rbp and ret, right behind the summing code.
  expect.insert(expect.end(), {0x5D, 0xC3});
  EXPECT_EQ(std::vector<uint8_t>(code, code + expect.size()), expect);
  // Stages 0, 2 and 3 get nothing from the input: the init routine is prologue + epilogue.
  const uint8_t* init = out->m_code.Init().data;
  EXPECT_EQ(std::vector<uint8_t>(init, init + 5), (std::vector<uint8_t>{0x55, 0x8B, 0xEF, 0x5D, 0xC3}));
  float ch[1];
  float* chans[1] = {ch};
  out->ProcessBuffer(chans, 1, 1);
  EXPECT_EQ(ch[0], 7.0f);
}

TEST_F(StreamBuild, RepeatedPassesAtAMergingInputDoNothing) {
  TestOut* out = MakeOut(1);
  Link(Source(*this, 1), 0, out, 0);
  Link(Source(*this, 1), 0, out, 0);
  CInstInput* in = out->Input(0);
  int next = 64;
  // The first call of pass 7 places the merged slot at 64 and the two sources at 80 and 96, which
  // leaves next at 112. The second call has the same pass id and must leave next alone.
  in->AllocateOffsets(7, &next);
  EXPECT_EQ(in->GetOffset(), 64);
  EXPECT_EQ(next, 112);
  in->AllocateOffsets(7, &next);
  EXPECT_EQ(next, 112);
  alignas(16) uint8_t buf[128] = {};
  CodeSink sink;
  sink.buffer = buf;
  sink.capacity = sizeof buf;
  int pos = 0;
  // Two links make one load, one add and one store: 3 x 7 = 21 bytes. Repeating the call with pass
  // 8 must not append the sum a second time.
  in->Compile(sink.AsContext(), 8, 1, buf, &pos);
  EXPECT_EQ(pos, 21);
  in->Compile(sink.AsContext(), 8, 1, buf, &pos);
  EXPECT_EQ(pos, 21);
  for (int stage : {0, 2, 3}) {
    int p = 0;
    in->Compile(sink.AsContext(), 8, stage, buf, &p);
    EXPECT_EQ(p, 0) << stage;
  }
  // A sink too small refuses the code and writes nothing past it.
  alignas(16) uint8_t small[24];
  // The fill pattern makes a write past the sink visible: capacity is 10, less than the 21 bytes
  // needed, while the array has 24 bytes, so bytes 10 to 23 must still read 0xEE.
  std::memset(small, 0xEE, sizeof small);
  CodeSink s2;
  s2.buffer = small;
  s2.capacity = 10;
  int p = 0;
  // Pass 9 is new to this input; with pass 8 again nothing would be emitted and the overflow would
  // not be reached.
  in->Compile(s2.AsContext(), 9, 1, small, &p);
  EXPECT_TRUE(s2.overflow);
  for (int i = 10; i < 24; ++i) EXPECT_EQ(small[i], 0xEE);
  // Without links: offset 0, no code.
  TestOut* lone = MakeOut(1);
  EXPECT_EQ(lone->Input(0)->GetOffset(), 0);
  EXPECT_EQ(lone->Input(0)->GetLinkCount(), 0);
}

namespace {
// A bus producer reporting fixed element names, each with a slot of its own.
class BusProducer : public CInst {
 public:
  // The name list may be empty: such a component reserves no slots and serves below as the
  // receiving end of the bus.
  BusProducer(CInstCustom* p, CSymbol* s, std::vector<std::string> names) : CInst(nullptr, p, s, 0, 0), m_names(names) {}
  // Reserves one 16-byte slot per name, once per pass id. A repeated pass returns before touching
  // next, so a producer reached by several links keeps its first base. Two names starting at 100
  // move next to 132.
  void R2L_BusAllocateOffsets(std::string, int pass, int* next, int) override {
    if (pass == m_pass) return;
    m_pass = pass;
    m_base = *next;
    *next += 16 * int(m_names.size());
  }
  // Appends without clearing, so the names of several producers gather in one array in the order
  // they are asked.
  void R2L_BusGetNames(int, CStringArray* names, int) override {
    for (auto& n : m_names) names->push_back(n);
  }
  // The slot of name i is the base plus 16 * i, and the first match wins. An unknown name answers
  // 0, the same value as a slot at offset 0, so callers cannot tell the two apart.
  int R2L_BusGetOffset(std::string name, int) override {
    for (size_t i = 0; i < m_names.size(); ++i)
      if (m_names[i] == name) return m_base + 16 * int(i);
    return 0;
  }
  std::vector<std::string> m_names;
  // The base holds a real offset only after an allocation pass. The pass starts at -1, so an
  // allocation with id -1 would be taken as already done.
  int m_pass = -1, m_base = 0;
};
}  // namespace

// From 100, the first producer takes two slots up to 132 and the second takes one up to 148. The
// merged slots follow, one for each reported name including the repeated "a": 148, 164 and 180. A
// lookup of "a" gives the first record, 148.
TEST_F(StreamBuild, BusMergeRecordsEveryReportedElementAfterTheProducersSlots) {
  CSymbol* bus = coretest::KeepSymbol(coretest::MakeSymbol(9997, {ConnType::Bus}, {ConnType::Bus}));
  auto* p1 = new BusProducer(M(), bus, {"a", "b"});
  auto* p2 = new BusProducer(M(), bus, {"a"});
  module->AddChild(p1);
  module->AddChild(p2);
  auto* sink = new BusProducer(M(), bus, {});
  module->AddChild(sink);
  Link(p1, 0, sink, 0);
  Link(p2, 0, sink, 0);
  CInstInput* in = sink->Input(0);
  int next = 100;
  in->BusAllocateOffsets("a", 3, &next);
  EXPECT_EQ(p1->m_base, 100);
  EXPECT_EQ(p2->m_base, 132);
  ASSERT_EQ(in->GetBusMergeRecord()->names, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(in->GetBusMergeRecord()->offsets, (std::vector<int32_t>{148, 164, 180}));
  EXPECT_EQ(in->BusGetOffset("a"), 148);
  EXPECT_EQ(in->BusGetOffset("zz"), 0);
  alignas(16) uint8_t buf[64] = {};
  CodeSink s;
  s.buffer = buf;
  s.capacity = sizeof buf;
  int pos = 0;
  in->BusCompile("a", s.AsContext(), 4, 1, buf, &pos);
  EXPECT_EQ(pos, 21);  // load, add, store into "a"'s merged slot
  // An element no producer reported gets no summing code (nothing stored into offset 0).
  pos = 0;
  // The pass id changes from 4 to 5, so the empty result comes from the unknown name and not from
  // a pass that was already done.
  in->BusCompile("zz", s.AsContext(), 5, 1, buf, &pos);
  EXPECT_EQ(pos, 0);
}

namespace {
// Takes its code text from the test and records the lanes for which the init hook runs, which
// shows how often the base class really initialises a lane.
class OwnVars : public CInstDynBase2 {
 public:
  OwnVars(CInstCustom* p, CSymbol* s, const std::string& text) : CInstDynBase2(nullptr, p, s, 0, 0) {
    m_codeText = text;
    // Must follow the assignment of the text, as this is the step that turns it into the code
    // object the test reads.
    Recompile();
  }
  // The base class calls this during R2L_InitData2. Only the lane is kept, in call order, so a
  // repeated or skipped lane shows up in the list.
  void InitLaneHook(int, CSoundProcess*, int lane, QvWord) override { lanes.push_back(lane); }
  std::vector<int> lanes;
};
}  // namespace

TEST_F(StreamBuild, OutputsComeFirstOwnVariablesLastAndUnlinkedInputsReadZero) {
  CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9996, {ConnType::Mono}, {ConnType::Mono, ConnType::Mono}));
  auto* c = new OwnVars(M(), sym, "float own=1.5;movaps xmm0,own;addps xmm0,in0;movaps out0,xmm0;movaps out1,xmm0;");
  module->AddChild(c);
  ASSERT_NE(c->Code(), nullptr);
  // Starting from 0 makes the layout easy to read: out0 at 0, out1 at 16, the variable own at 32,
  // and next ends at 48. The unlinked in0 gets no slot and its address is 0.
  int next = 0;
  c->R2L_AllocateOffsets(1, &next, 0);
  EXPECT_EQ(c->OutOffsets(), (std::vector<int32_t>{0, 16}));
  EXPECT_EQ(c->Code()->FindVar("own")->GetAddress(), 32);
  EXPECT_EQ(c->Code()->FindVar("in0")->GetAddress(), 0);
  EXPECT_EQ(next, 48);
  // Lanes once per pass.
  CSoundProcess proc(synth.get(), 8192);
  for (int lane = 0; lane < 4; ++lane) c->R2L_InitData2(2, &proc, lane, 0);
  // Lane 3 was already initialised in pass 2, so this call must not reach the hook again; the list
  // stays at four entries.
  c->R2L_InitData2(2, &proc, 3, 0);
  EXPECT_EQ(c->lanes, (std::vector<int>{0, 1, 2, 3}));
  for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(proc.FloatAt(32, lane), 1.5f);
  // Measuring and emitting need different pass ids.
  EXPECT_GT(c->R2L_GetCodeSize(1, 9, 0), 0);
  alignas(16) uint8_t buf[64];
  CodeSink s;
  s.buffer = buf;
  s.capacity = sizeof buf;
  int pos = 0;
  c->R2L_Compile(s.AsContext(), 9, 1, buf, &pos, 0);
  EXPECT_EQ(pos, 0);
  // An output index past the outputs answers 0 (after its message).
  EXPECT_EQ(c->R2L_GetOffset(2), 0);
}

// The source feeds both inputs of two components whose results meet in a third. Although it is
// reached by four links, it gets one slot, so the section grows by four slots of 16 bytes, from
// 4192 to 4256. The single link into the output adds no merged slot.
TEST_F(StreamBuild, ADiamondIsAllocatedOnce) {
  CInst* a = Source(*this, 2.0f);
  CInst* b = Make(15);
  CInst* c = Make(20);
  CInst* d = Make(15);
  Link(a, 0, b, 0);
  Link(a, 0, b, 1);
  Link(a, 0, c, 0);
  Link(a, 0, c, 1);
  Link(b, 0, d, 0);
  Link(c, 0, d, 1);
  TestOut* out = MakeOut(1);
  Link(d, 0, out, 0);
  out->CompileSection(50);
  ASSERT_TRUE(out->m_result.ok);
  EXPECT_EQ(out->m_result.dataSize, 4192 + 4 * 16);
  float ch[1];
  float* chans[1] = {ch};
  out->ProcessBuffer(chans, 1, 1);
  // The source gives 2, so the sum branch is 4, the product branch is 4 and the last addition
  // gives 8.
  EXPECT_EQ(ch[0], 2.0f + 2.0f + 2.0f * 2.0f);
}

struct OpCase {
  int typeId;
  const char* name;
};

TEST_F(StreamBuild, ArithmeticAndComparisonsOnFourLanes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The lane pairs pick out the edge cases: lane 0 is an ordinary pair, lane 1 has a negative
  // value against zero (the product is -0.0, the quotient minus infinity), lane 2 has a NaN on the
  // left and lane 3 is 0 against 0, whose quotient is NaN.
  const float a[4] = {3.0f, -1.0f, nan, 0.0f};
  const float b[4] = {2.0f, 0.0f, 1.0f, 0.0f};
  // Builds a small section around one operator, overwrites the source slots with the test lanes,
  // runs a single sample and hands back the four result lanes. The sources are made with 0 because
  // their values are replaced before the run.
  auto run = [&](int typeId, float r[4]) {
    CInst* x = Source(*this, 0);
    CInst* y = Source(*this, 0);
    CInst* op = Make(typeId);
    Link(x, 0, op, 0);
    if (op->GetInputCount() > 1) Link(y, 0, op, 1);
    TestOut* out = MakeOut(1);
    Link(op, 0, out, 0);
    // Each build needs a pass id that the components have not seen yet, so the change id is
    // advanced first and its new value is used.
    out->CompileSection(synth->m_changeId += 10);
    ASSERT_TRUE(out->m_result.ok) << typeId;
    // The offsets are known only after the build, and the build also fills the process data, so
    // the lanes have to be written here and not earlier.
    SetLanes(out->m_process, x->R2L_GetOffset(0), a);
    SetLanes(out->m_process, y->R2L_GetOffset(0), b);
    out->m_code.RunSample(out->m_process->Data(), 0);
    out->Lanes(0, r);
  };
  // A packed SSE compare yields all ones or all zeros in a lane. All ones is a NaN as a float, so
  // the result is only ever compared through Bits.
  auto mask = [](bool t) {
    uint32_t u = t ? 0xFFFFFFFFu : 0;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  };
  struct Row {
    int id;
    float (*f)(float, float);
  };
  // The ids come in pairs that must give the same result. Minimum and maximum are written as x < y
  // ? x : y and x > y ? x : y because minps and maxps return the second operand when a lane holds
  // a NaN: lane 2 gives 1, not NaN.
  const Row rows[] = {
      {15, [](float x, float y) { return x + y; }}, {298, [](float x, float y) { return x + y; }},
      {295, [](float x, float y) { return x - y; }}, {297, [](float x, float y) { return x - y; }},
      {20, [](float x, float y) { return x * y; }}, {78, [](float x, float y) { return x * y; }},
      {294, [](float x, float y) { return x / y; }}, {296, [](float x, float y) { return x / y; }},
      {86, [](float x, float y) { return x < y ? x : y; }}, {307, [](float x, float y) { return x < y ? x : y; }},
      {85, [](float x, float y) { return x > y ? x : y; }}, {308, [](float x, float y) { return x > y ? x : y; }},
  };
  for (const Row& row : rows) {
    float r[4];
    run(row.id, r);
    for (int l = 0; l < 4; ++l) {
      float e = row.f(a[l], b[l]);
      // The sign and payload of a NaN are not compared, since the processor and the compiler's own
      // arithmetic may differ there. Other results must match bit for bit, including the sign of
      // zero.
      if (std::isnan(e))
        EXPECT_TRUE(std::isnan(r[l])) << row.id << " lane " << l;
      else
        EXPECT_EQ(Bits(r[l]), Bits(e)) << row.id << " lane " << l;
    }
  }
  struct Cmp {
    int id;
    bool (*f)(float, float);
  };
  // The last two pairs are negated compares, not plain greater-than tests. With the NaN in lane 2,
  // x > y would be false while !(x <= y) is true, so that lane must hold the full mask.
  const Cmp cmps[] = {
      {318, [](float x, float y) { return x < y; }}, {322, [](float x, float y) { return x < y; }},
      {319, [](float x, float y) { return x <= y; }}, {323, [](float x, float y) { return x <= y; }},
      {320, [](float x, float y) { return !(x <= y); }}, {324, [](float x, float y) { return !(x <= y); }},
      {321, [](float x, float y) { return !(x < y); }}, {325, [](float x, float y) { return !(x < y); }},
  };
  for (const Cmp& c : cmps) {
    float r[4];
    run(c.id, r);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(Bits(r[l]), Bits(mask(c.f(a[l], b[l])))) << c.id << " lane " << l;
  }
  // Reciprocal within 1.5 x 2^-12.
  float r[4];
  const float four[4] = {4.0f, 4.0f, 4.0f, 4.0f};
  {
    CInst* x = Source(*this, 0);
    CInst* op = Make(38);
    Link(x, 0, op, 0);
    TestOut* out = MakeOut(1);
    Link(op, 0, out, 0);
    out->CompileSection(synth->m_changeId += 10);
    SetLanes(out->m_process, x->R2L_GetOffset(0), four);
    out->m_code.RunSample(out->m_process->Data(), 0);
    out->Lanes(0, r);
    // The bound is relative, so it is scaled by the expected value: 0.25 * 1.5 / 4096 is about
    // 0.00009. An exact comparison would fail on the approximate rcpps result.
    for (int l = 0; l < 4; ++l) EXPECT_NEAR(r[l], 0.25f, 0.25f * 1.5f / 4096.0f);
  }
}

TEST_F(StreamBuild, IntConversionsRoundToNearestEven) {
  // The lanes cover ties and overflow: 2.5 goes to 2 and 3.5 to 4, the even neighbours, and -1.5
  // goes to -2. 3.0e9 does not fit in 32 bits and gives INT32_MIN, the value the SSE conversion
  // returns when out of range.
  const float in[4] = {2.5f, 3.5f, 3.0e9f, -1.5f};
  CInst* x = Source(*this, 0);
  CInst* toInt = Make(185);
  CInst* back = Make(186);
  Link(x, 0, toInt, 0);
  Link(toInt, 0, back, 0);
  TestOut* out = MakeOut(2, ConnType::Poly);
  Link(toInt, 0, out, 0);
  Link(back, 0, out, 1);
  out->CompileSection(77);
  ASSERT_TRUE(out->m_result.ok);
  SetLanes(out->m_process, x->R2L_GetOffset(0), in);
  out->m_code.RunSample(out->m_process->Data(), 0);
  int32_t ints[4];
  // The slot holds int32 bit patterns, so the 16 bytes are copied as they are; reading them as
  // floats would give meaningless numbers.
  std::memcpy(ints, out->m_process->Data() + out->m_result.endOffsets[0], 16);
  EXPECT_EQ(ints[0], 2);
  EXPECT_EQ(ints[1], 4);
  EXPECT_EQ(ints[2], INT32_MIN);
  EXPECT_EQ(ints[3], -2);
  float f[4];
  out->Lanes(1, f);
  EXPECT_EQ(f[0], 2.0f);
  EXPECT_EQ(f[1], 4.0f);
}

TEST_F(StreamBuild, PackThenUnpackGivesTheFourInputsBack) {
  CInst* src[4];
  CInst* pack = Make(205);
  for (int i = 0; i < 4; ++i) {
    // The values 1.25, 2.5, 3.75 and 5 are exact in a float, and all four differ, so a swapped
    // lane or input would be noticed by the equality check below.
    src[i] = Source(*this, float(i + 1) * 1.25f);
    Link(src[i], 0, pack, i);
  }
  CInst* unpack = Make(206);
  Link(pack, 0, unpack, 0);
  TestOut* out = MakeOut(4);
  for (int i = 0; i < 4; ++i) Link(unpack, i, out, i);
  out->CompileSection(88);
  ASSERT_TRUE(out->m_result.ok);
  out->m_code.RunSample(out->m_process->Data(), 0);
  for (int i = 0; i < 4; ++i) {
    float r[4];
    out->Lanes(i, r);
    EXPECT_EQ(r[0], float(i + 1) * 1.25f);
  }
}

TEST_F(StreamBuild, MonoCounterCountsSaturatesAndResets) {
  auto* counter = static_cast<CInstMonoCounter*>(Make(343));
  ASSERT_NE(counter, nullptr);
  TestOut* out = MakeOut(1);
  Link(counter, 0, out, 0);
  out->CompileSection(99);
  ASSERT_TRUE(out->m_result.ok);
  float ch[5];
  float* chans[1] = {ch};
  out->ProcessBuffer(chans, 1, 5);
  EXPECT_EQ(std::vector<float>(ch, ch + 5), (std::vector<float>{0, 1, 2, 3, 4}));
  // A trigger with a new change id restarts the count, so the next buffer begins at 0 again
  // instead of going on from 5.
  counter->L2R_TriggerId(synth->m_changeId + 1, 0);
  out->ProcessBuffer(chans, 1, 2);
  EXPECT_EQ(ch[0], 0.0f);
  EXPECT_EQ(ch[1], 1.0f);
  // 16777216 is 2^24, where adding 1 to a float rounds back to the same value. The count therefore
  // stays there, and the third sample still reads 16777216.
  for (int i = 0; i < 4; ++i) counter->Count()[i] = 16777216.0f;
  out->ProcessBuffer(chans, 1, 3);
  EXPECT_EQ(ch[2], 16777216.0f);
}

TEST_F(StreamBuild, ClockCyclesWrapsTheUpstreamCodeInTwoTimeStampBlocks) {
  CInst* cc = Make(284);
  CInst* x = Source(*this, 1.0f);
  CInst* add = Make(15);
  Link(x, 0, add, 0);
  Link(x, 0, add, 1);
  Link(add, 0, cc, 0);
  TestOut* out = MakeOut(1, ConnType::Poly);
  Link(cc, 0, out, 0);
  out->CompileSection(120);
  ASSERT_TRUE(out->m_result.ok);
  // Skips the three prologue bytes, so the pointer stands on the first time stamp block.
  const uint8_t* code = out->m_code.PerSample().data + 3;
  auto* clock = static_cast<CInstClockCycles*>(cc);
  uint32_t start = qv::exec::Addr32(clock->Stamps());
  // These bytes are push rbx, rdtsc and the opcode of mov ebx,imm32. The four bytes after them
  // hold the address of the stamps, so the stamp array must be reachable with 32 bits.
  const uint8_t head[4] = {0x53, 0x0F, 0x31, 0xBB};
  EXPECT_EQ(std::memcmp(code, head, 4), 0);
  uint32_t addr;
  std::memcpy(&addr, code + 4, 4);
  EXPECT_EQ(addr, start);
  // Stores eax at [rbx] and edx at [rbx+4], the low and high halves of the 64-bit counter, then
  // restores rbx, which the calling convention requires to be preserved. One block is 4 + 4 + 6 =
  // 14 bytes.
  const uint8_t tail[6] = {0x89, 0x03, 0x89, 0x53, 0x04, 0x5B};
  EXPECT_EQ(std::memcmp(code + 8, tail, 6), 0);
  EXPECT_EQ(cc->R2L_GetInt(0, 1), 0);
  float ch[1];
  float* chans[1] = {ch};
  out->ProcessBuffer(chans, 1, 1);
  EXPECT_EQ(ch[0], 2.0f);
  uint64_t* st = clock->Stamps();
  EXPECT_NE(st[0], 0u);
  EXPECT_GE(st[1], st[0]);
  // Real counter values vary from run to run, so fixed stamps 4000 cycles apart replace them.
  // After the trigger on input 1 the component must report 100 for that span.
  st[0] = 1000;
  st[1] = 1000 + 4000;
  cc->L2R_TriggerId(synth->m_changeId + 1, 1);
  EXPECT_EQ(cc->R2L_GetInt(0, 1), 100);
}

namespace {
// Keeps the data pointer seen at each frame call, so the test can check both how often frames run
// and which process block they belong to.
class FrameComp : public CInstFrameBase {
 public:
  FrameComp(CInstCustom* p, CSymbol* s) : CInstFrameBase(nullptr, p, s, 0, 0) {}
  void ProcessFrame() override { frames.push_back(CurrentFrameData()); }
  std::vector<uint8_t*> frames;
};
}  // namespace

TEST_F(StreamBuild, FrameComponentsRunEveryTwoHundredFiftySixSamplesWithFourLanePointers) {
  CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9995, {}, {ConnType::Frame}));
  auto* f = new FrameComp(M(), sym);
  module->AddChild(f);
  ASSERT_NE(f->Code(), nullptr);
  CSectionCode code;
  // Calls the section builder directly, with the component's first output as the only end. This
  // way the test receives the process itself and can look at its data before any sample runs.
  SectionBuildArgs a;
  a.synth = synth.get();
  a.passId = 5;
  a.ends.push_back({nullptr, f});
  a.code = &code;
  SectionBuildResult r = BuildSection(a);
  ASSERT_TRUE(r.ok);
  auto* p = static_cast<CSoundProcess*>(r.process);
  uint8_t* block = p->Data();
  int off = f->OutOffsets()[0];
  for (int lane = 0; lane < 4; ++lane) {
    uint32_t ptr;
    // The output slot holds four 32-bit pointers, one per lane. The frame buffers follow right
    // after these 16 bytes, 1024 bytes (256 floats) each; the pointer of lane 2 is thus off + 16 +
    // 2048.
    std::memcpy(&ptr, block + off + 4 * lane, 4);
    EXPECT_EQ(ptr, qv::exec::Addr32(block + off + 16 + 1024 * lane)) << lane;
  }
  // 600 samples cover the frame starts 0, 256 and 512, so three calls are expected.
  for (uint32_t s = 0; s < 600; ++s) code.RunSample(block, s);
  EXPECT_EQ(f->frames.size(), 3u);
  for (uint8_t* d : f->frames) EXPECT_EQ(d, block);
  // The builder handed over this process and no output component holds it, so the test has to
  // release it.
  p->Release(nullptr);
}

// A mono stream component whose init code (stage 0) is long and whose per-sample code is short.
class InitHeavy : public CInstDynBase2 {
 public:
  InitHeavy(CSynth* s, CInstCustom* parent, CSymbol* sym) : CInstDynBase2(s, parent, sym, 0, 0) {
    m_codeText = "stage0;";
    // Each mov eax,1 takes 5 bytes, so the hundred of them need 500 bytes in the init routine
    // alone.
    for (int i = 0; i < 100; ++i) m_codeText += "mov eax,1;";
    m_codeText += "stage2;movaps xmm0,out0;movaps out0,xmm0;";
    Recompile();
  }
};

TEST_F(StreamBuild, AnInitRoutineLongerThanItsBufferPostsTheStageZeroText) {
  qv::SetMessageBoxesHeadless(true);
  // The record of message boxes outlives a single test, so it is emptied first; otherwise the
  // count of exactly one box below could include older messages.
  qv::ClearRecordedMessageBoxes();
  static CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9989, {}, {ConnType::Mono}));
  auto* heavy = new InitHeavy(synth.get(), M(), sym);
  module->AddChild(heavy);
  TestOut* out = MakeOut(1);
  Link(heavy, 0, out, 0);
  const int32_t old = GetMaxCodeSize();
  SetMaxCodeSize(256);  // the per-sample routine fits, the 500 bytes of init code do not
  out->CompileSection(150);
  // The limit is global. It is restored before the checks, so a failing assertion that leaves the
  // test early cannot pass the small limit on to later tests.
  SetMaxCodeSize(old);
  EXPECT_FALSE(out->m_result.ok);
  EXPECT_TRUE(out->m_result.overflowInit);
  const auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "The stage(0) audio code in a mono section has exceeded the limit. Please report to the support team");
  qv::ClearRecordedMessageBoxes();
}

// With the code range short (a 100 MB block held) and a 50 MB limit, a small section still
// builds in what the arena gives; when nothing can be had the text says the memory is short.
TEST_F(StreamBuild, AShortArenaBuildsSmallSectionsAndSaysWhenItIsExhausted) {
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  void* hog = qv::exec::AllocCode(size_t(100) << 20);
  ASSERT_NE(hog, nullptr);
  const int32_t old = GetMaxCodeSize();
  SetMaxCodeSize(50 << 20);
  CInst* src = Source(*this, 1.0f);
  TestOut* out = MakeOut(1);
  Link(src, 0, out, 0);
  out->CompileSection(160);
  EXPECT_TRUE(out->m_result.ok);
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  // Every block the code range has left taken: the section cannot be built, and says why.
  std::vector<void*> rest;
  // Takes blocks of each size until the arena refuses, then halves the size, down to 4096 bytes.
  // Stopping at a larger size could leave a gap big enough for the small section.
  for (size_t n = size_t(16) << 20; n >= 4096; n /= 2)
    while (void* p = qv::exec::AllocCode(n)) rest.push_back(p);
  out->CompileSection(162);
  EXPECT_FALSE(out->m_result.ok);
  // The blocks are returned before the message checks, so a failing assertion cannot leave the
  // arena exhausted for later tests.
  for (void* p : rest) qv::exec::FreeCode(p);
  qv::exec::FreeCode(hog);
  SetMaxCodeSize(old);
  const auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The audio code in a mono section could not be built: the memory for audio code is exhausted");
  qv::ClearRecordedMessageBoxes();
}

// A build costs what its code needs, not what the code-size limit allows: at a 16 MB limit
// the rebuilds of a small section touch a few pages each (the pages the building thread
// faults in), not the megabytes of the limit, and the section runs what it was built with.
TEST_F(StreamBuild, RebuildsAtALargeLimitTouchWhatTheCodeNeeds) {
  const int32_t old = GetMaxCodeSize();
  SetMaxCodeSize(16 << 20);
  CInst* src = Source(*this, 1.5f);
  TestOut* out = MakeOut(1);
  Link(src, 0, out, 0);
  out->CompileSection(170);  // the first build at this limit may set up its buffers
  ASSERT_TRUE(out->m_result.ok);
  // Counts the minor page faults of the calling thread only, so work on other threads does not
  // disturb the difference. A page counts when it is first touched, which shows the memory really
  // used and not the size asked for.
  auto faults = [] {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return long(u.ru_minflt);
  };
  constexpr int kBuilds = 5;
  const long before = faults();
  for (int i = 0; i < kBuilds; ++i) out->CompileSection(171 + i);
  const long touched = faults() - before;
  SetMaxCodeSize(old);
  ASSERT_TRUE(out->m_result.ok);
  // The two routine buffers at the limit would be 8192 pages a build.
  EXPECT_LT(touched, kBuilds * 256) << touched << " page faults in " << kBuilds << " builds";
  // Each routine sits in a block of its own length.
  EXPECT_EQ(qv::exec::CodeCapacity(out->m_code.PerSample().data), size_t(4096));
  EXPECT_EQ(qv::exec::CodeCapacity(out->m_code.Init().data), size_t(4096));
  out->m_code.RunSample(out->m_process->Data(), 0);
  EXPECT_EQ(out->m_process->FloatAt(out->m_result.endOffsets.at(0), 0), 1.5f);
}

TEST_F(StreamBuild, ASectionLargerThanItsBufferHasNoRoutineAndPostsOneMessage) {
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  int32_t old = GetMaxCodeSize();
  SetMaxCodeSize(64);
  CInst* prev = Source(*this, 1.0f);
  // Six adders in a row, each adding its predecessor to itself, make a per-sample routine longer
  // than 64 bytes. The init routine still fits, so only the first overflow flag may be set.
  for (int i = 0; i < 6; ++i) {
    CInst* add = Make(15);
    Link(prev, 0, add, 0);
    Link(prev, 0, add, 1);
    prev = add;
  }
  TestOut* out = MakeOut(1);
  Link(prev, 0, out, 0);
  out->CompileSection(140);
  SetMaxCodeSize(old);
  EXPECT_FALSE(out->m_result.ok);
  EXPECT_TRUE(out->m_result.overflow);
  EXPECT_FALSE(out->m_result.overflowInit);
  // Both buffers went back to the arena; nothing runs.
  EXPECT_EQ(out->m_code.PerSample().data, nullptr);
  EXPECT_EQ(out->m_code.Init().data, nullptr);
  EXPECT_FALSE(out->m_code.Ready());
  // Running a section without a routine must do nothing. The process may be missing after the
  // failed build, so a null block is passed in that case.
  out->m_code.RunSample(out->m_process ? out->m_process->Data() : nullptr, 0);
  const auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The audio code in a mono section has exceeded the limit. Please report to the support team");
  // With room again the same output builds, and each routine holds only its own length.
  out->CompileSection(142);
  ASSERT_TRUE(out->m_result.ok);
  // The sink's capacity is cut to the bytes actually written, while the arena block below it is
  // still a full page.
  EXPECT_EQ(out->m_code.PerSample().capacity, out->m_result.sampleBytes);
  EXPECT_EQ(out->m_code.Init().capacity, out->m_result.initBytes);
  EXPECT_EQ(qv::exec::CodeCapacity(out->m_code.PerSample().data), 4096u);
  qv::ClearRecordedMessageBoxes();
}

// The engine's mono output build (asked for when a Mono Ext Out or Mono To Float relinks)
// keeps the data of the last full build: a running oscillator goes on from its phase.
TEST_F(StreamBuild, AMonoOutputRebuildLeavesARunningOscillatorsPhase) {
  CInst* sine = Make(33);
  ASSERT_NE(sine, nullptr);
  Link(Source(*this, 0.01f), 0, sine, 0);
  TestOut* tap = MakeOut(1);  // stands for a Mono Ext Out: its input 0 ends the engine's section
  Link(sine, 0, tap, 0);
  synth->m_monoExtOuts.push_back(tap);
  // Runs n samples of the engine's section and collects the tap's value after each one. The data
  // block is looked up from the synth each time, because a build may have replaced the process
  // since the last call.
  auto run = [&](int from, int n, std::vector<float>* out) {
    for (int i = from; i < from + n; ++i) {
      uint8_t* block = synth->m_pDefaultSoundProcess ? static_cast<CSoundProcess*>(synth->m_pDefaultSoundProcess)->Data()
                                                     : nullptr;
      synth->EngineCode()->RunSample(block, uint32_t(i));
      ASSERT_FALSE(synth->m_monoExtOutAddresses.empty());
      float v = 0;
      // The engine publishes the location of the output value as a 32-bit address, which has to be
      // turned back into a pointer before reading.
      std::memcpy(&v, qv::exec::FromAddr32(uint32_t(synth->m_monoExtOutAddresses[0])), 4);
      out->push_back(v);
    }
  };
  std::vector<float> ref, got;
  synth->BuildStreamCode(true);
  run(0, 200, &ref);
  // A second full build starts the oscillator afresh, so the first 100 samples must repeat the
  // reference. The mono output build then comes in between, and samples 100 to 199 must go on as
  // if nothing had happened; a reset phase would make sample 100 equal the reference's sample 0.
  synth->BuildStreamCode(true);
  run(0, 100, &got);
  synth->BuildMonoOutputCode(synth->m_changeId + 100);
  run(100, 100, &got);
  // The list holds a plain pointer to the tap, which belongs to this test's patch, so it is
  // emptied once the runs are over.
  synth->m_monoExtOuts.clear();
  ASSERT_EQ(got.size(), ref.size());
  // Guards the comparison below: a silent or constant oscillator would match the reference even if
  // its phase had been lost.
  EXPECT_NE(ref[50], ref[0]);  // the oscillator runs
  for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(got[i], ref[i]) << i;
}

TEST_F(StreamBuild, InputZeroForwardersRunTheStepsOfTheFeedingSection) {
  TestOut* out = MakeOut(1);
  CInst* a = Source(*this, 1.5f);
  CInst* b = Source(*this, 2.0f);
  Link(a, 0, out, 0);
  Link(b, 0, out, 0);
  int next = 4192;
  // The merged slot takes 4192 and the two sources 4208 and 4224, so next advances by three slots.
  out->AllocateInput0Offsets(300, &next);
  EXPECT_EQ(out->GetInput0Offset(), 4192);
  EXPECT_EQ(next, 4192 + 48);
  alignas(16) uint8_t buf[64] = {};
  CodeSink s;
  s.buffer = buf;
  s.capacity = sizeof buf;
  int pos = 0;
  // Allocating, compiling and initialising all use pass 300 here and each still does its work, so
  // the repeat check is kept separately for these steps.
  out->CompileInput0(s.AsContext(), 300, 1, buf, &pos);
  EXPECT_EQ(pos, 21);
  CSoundProcess proc(synth.get(), 8192);
  for (int lane = 0; lane < 4; ++lane) out->InitInput0Data(300, &proc, lane);
  // Lane 3 is the last one written by the loop, so its value shows that the initialisation reached
  // every lane of the source.
  EXPECT_EQ(proc.FloatAt(a->R2L_GetOffset(0), 3), 1.5f);
  TestOut* none = MakeOut(0);
  // With no inputs there is no input 0 to forward to, so the call throws instead of answering an
  // offset.
  EXPECT_THROW(none->GetInput0Offset(), std::invalid_argument);
}

TEST_F(StreamBuild, TheCompilersInputSectionFormJoinsTheStagesOfTheInputs) {
  TestOut* out = MakeOut(1);
  Link(Source(*this, 1.0f), 0, out, 0);
  Link(Source(*this, 2.0f), 0, out, 0);
  int next = 4192;
  out->Input(0)->AllocateOffsets(400, &next);
  // The process is sized by the final value of next, so it must be created after the allocation
  // pass; all the slots then lie inside its data.
  CSoundProcess proc(synth.get(), next);
  CSectionCode code;
  // Both routines need their buffers before CompileAll writes into them.
  ASSERT_TRUE(code.Ensure(4096));
  std::vector<void*> inputs = {out->Input(0)};
  ASSERT_TRUE(CComp::CompileAll(inputs, 401, &proc, code.Init(), code.PerSample()));
  const uint8_t* p = code.PerSample().data;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 3), (std::vector<uint8_t>{0x55, 0x8B, 0xEF}));
  EXPECT_EQ(std::vector<uint8_t>(p + 3, p + 6), (std::vector<uint8_t>{0x0F, 0x28, 0x85}));
  // The prologue is 3 bytes and the sum of two links 21, so the epilogue begins at byte 24.
  EXPECT_EQ(std::vector<uint8_t>(p + 24, p + 26), (std::vector<uint8_t>{0x5D, 0xC3}));
}

namespace {
// GNU objdump's reading of raw x86-64 bytes, one instruction text per line ("" when absent).
std::string Objdump(const uint8_t* bytes, size_t n) {
  // mkstemp replaces the X characters in place, so the path has to be a writable array and not a
  // string literal pointer.
  char path[] = "/tmp/qv_objdump_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  ssize_t w = write(fd, bytes, n);
  close(fd);
  std::string out;
  if (w == ssize_t(n)) {
    // The file holds bare code without any header, so both the binary format and the x86-64 mode
    // have to be named.
    std::string cmd = std::string("objdump -D -b binary -mi386:x86-64 ") + path + " 2>/dev/null";
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof line, p)) {
        std::string l(line);
        size_t tab = l.rfind('\t');
        // An instruction line has the address, a colon and a tab, then the bytes, another tab and
        // the text. Only lines with a colon and tab are taken, and the part after the last tab is
        // kept together with its newline.
        if (l.find(":\t") != std::string::npos && tab != std::string::npos) out += l.substr(tab + 1);
      }
      pclose(p);
    }
  }
  // Runs whether or not the write or the tool succeeded, so no temporary file stays behind.
  unlink(path);
  return out;
}
}  // namespace

TEST_F(StreamBuild, ObjdumpReadsTheSummingGateAndTimeStampCode) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump missing";
  // Summing: two links into one input.
  TestOut* out = MakeOut(1);
  Link(Source(*this, 1.0f), 0, out, 0);
  Link(Source(*this, 2.0f), 0, out, 0);
  out->CompileSection(600);
  ASSERT_TRUE(out->m_result.ok);
  // Starts after the 3-byte prologue and covers just the 21 summing bytes; 0x1060 in the expected
  // text is 4192, the merged slot.
  std::string sum = Objdump(out->m_code.PerSample().data + 3, 21);
  EXPECT_EQ(sum, "movaps 0x1070(%rbp),%xmm0\naddps  0x1080(%rbp),%xmm0\nmovaps %xmm0,0x1060(%rbp)\n");
  // Gate copy of MIDI to Poly (output 3 into a Poly to Mono would hide it: compile it directly).
  CInst* src = Make(13);
  int next = 4192;
  src->R2L_AllocateOffsets(601, &next, 0);
  alignas(16) uint8_t buf[64];
  CodeSink s;
  s.buffer = buf;
  s.capacity = sizeof buf;
  int pos = 0;
  src->R2L_Compile(s.AsContext(), 602, 1, buf, &pos, 3);
  // One load and one store of 7 bytes each. The store goes to 0x1090, which is 4240, or 4192 + 3 *
  // 16: the slot of output 3.
  ASSERT_EQ(pos, 14);
  EXPECT_EQ(Objdump(buf, 14), "movaps 0x1010(%rbp),%xmm0\nmovaps %xmm0,0x1090(%rbp)\n");
  // Time stamps of Clock Cycles.
  CInst* cc = Make(284);
  pos = 0;
  cc->R2L_Compile(s.AsContext(), 603, 1, buf, &pos, 0);
  // Nothing is linked to the input, so only the two time stamp blocks of 14 bytes remain. The
  // first is disassembled below; its address differs between runs, so the text is matched only up
  // to the start of the number.
  ASSERT_EQ(pos, 28);
  std::string t = Objdump(buf, 14);
  EXPECT_NE(t.find("push   %rbx\nrdtsc\nmov    $0x"), std::string::npos) << t;
  EXPECT_NE(t.find("mov    %eax,(%rbx)\nmov    %edx,0x4(%rbx)\npop    %rbx\n"), std::string::npos) << t;
}

// A value output that feeds a section is registered with the section's process; when its
// component is deleted before the process goes, the process no longer lists it (it used to
// reach the freed output when it was released).
TEST_F(StreamBuild, ADeletedValueSourceLeavesItsProcess) {
  TestOut* out = MakeOut(1, ConnType::Poly);
  coretest::ValueComp* value = Value(*this, 0.25f);
  CInst* add = Make(15);
  Link(value, 0, add, 0);
  Link(Source(*this, 0), 0, add, 1);
  Link(add, 0, out, 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_result.ok);
  CSoundProcess* process = out->m_process;
  ASSERT_NE(process, nullptr);
  // Taken while the component is alive. After the delete this pointer is only compared with the
  // entries of the process and never followed.
  CInstOutput* bound = value->Output(0);
  auto listed = [&] {
    return std::count(process->m_outputs.begin(), process->m_outputs.end(), bound);
  };
  ASSERT_GE(listed(), 1);
  auto& children = module->m_children;
  // The module's list must lose the pointer before the component is deleted, or the module would
  // still hold a freed child.
  children.erase(std::remove(children.begin(), children.end(), static_cast<CInst*>(value)), children.end());
  delete value;
  EXPECT_EQ(listed(), 0);
  out->CompileSection(synth->m_changeId += 10);  // releases the old process
}

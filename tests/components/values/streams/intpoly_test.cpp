// Int to PolyInt feeding Poly Int Add, built and run as a stream section.
#include <cstring>

#include "components/streams/stream_fixture.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

using namespace streamtest;

namespace {
// The fixture supplies integer sources for the converters and reads the output's four lanes back
// as integers.
class IntPoly : public StreamFixture {
 protected:
  coretest::ValueComp* IntSource(int v) {
    // The symbol is static, so one serves the sources of both tests.
    static CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9997, {}, {ConnType::Int}));
    auto* c = new coretest::ValueComp(M(), sym);
    c->i = v;
    module->AddChild(c);
    return c;
  }
  // The output hands its lanes over as floats although they hold integers. Copying the 16 bytes
  // keeps the bit patterns, where a cast would convert the values.
  void Lanes(TestOut* out, int32_t got[4]) {
    float f[4];
    out->Lanes(0, f);
    std::memcpy(got, f, 16);
  }
};
}  // namespace

TEST_F(IntPoly, FourLanesAndWrappingAdd) {
  CInst* toPoly = Make(644);
  CInst* toPoly2 = Make(644);
  CInst* add = Make(640);
  ASSERT_NE(toPoly, nullptr);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->GetTypeName(), "Poly Int Add");
  coretest::ValueComp* a = IntSource(7);
  coretest::ValueComp* b = IntSource(1);
  Link(a, 0, toPoly, 0);
  Link(b, 0, toPoly2, 0);
  Link(toPoly, 0, add, 0);
  Link(toPoly2, 0, add, 1);
  TestOut* out = MakeOut(1, ConnType::PolyInt);
  Link(add, 0, out, 0);
  // Setting a source's field notifies nobody, so each converter is triggered on its input once the
  // links stand.
  toPoly->L2R_TriggerId(toPoly->NewChangeId(), 0);
  toPoly2->L2R_TriggerId(toPoly2->NewChangeId(), 0);
  out->CompileSection(500);
  ASSERT_TRUE(out->m_result.ok);
  out->ProcessBuffer(nullptr, 0, 1);
  int32_t lanes[4];
  Lanes(out, lanes);
  for (int32_t v : lanes) EXPECT_EQ(v, 8);
  // A new value reaches the stream at its next sample, without a rebuild.
  a->i = 2147483647;
  toPoly->L2R_TriggerId(toPoly->NewChangeId(), 0);
  out->ProcessBuffer(nullptr, 0, 1);
  Lanes(out, lanes);
  // 2147483647 + 1 wraps to the lowest int. It is spelled as a subtraction because 2147483648 does
  // not fit an int literal.
  for (int32_t v : lanes) EXPECT_EQ(v, -2147483647 - 1);
}

TEST_F(IntPoly, SevenInAllFourLanes) {
  CInst* toPoly = Make(644);
  coretest::ValueComp* a = IntSource(7);
  Link(a, 0, toPoly, 0);
  TestOut* out = MakeOut(1, ConnType::PolyInt);
  Link(toPoly, 0, out, 0);
  // Init replaces the trigger of the test above: the linked 7 must reach all lanes this way too.
  toPoly->Init();
  out->CompileSection(600);
  ASSERT_TRUE(out->m_result.ok);
  out->ProcessBuffer(nullptr, 0, 1);
  int32_t lanes[4];
  Lanes(out, lanes);
  for (int32_t v : lanes) EXPECT_EQ(v, 7);
}

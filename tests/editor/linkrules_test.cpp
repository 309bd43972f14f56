// The link rules as a table, and the selection's link sets.
#include "editor/linkrules.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/borders.h"
#include "modules/instcustom.h"

namespace {

// Each row is directed, from a start type a to an end type b, so a pair can pass one way and fail
// the other: float to poly is allowed, poly to float is not.
TEST(LinkRules, TypeTable) {
  struct Row {
    int a, b;
    // Passed as the third argument; area to mono stands in the table twice, allowed with generic
    // set and refused without it.
    bool generic, allowed;
  } rows[] = {
      {kLtFloat, kLtPoly, false, true},        {kLtPoly, kLtFloat, false, false},
      {kLtTrigger, kLtMidi, false, true},      {kLtTrigger, kLtMemStereo, false, false},
      {kLtString, kLtColour, false, true},     {kLtColour, kLtString, false, false},
      {kLtMono, kLtMono, false, true},         {kLtTemplate, kLtMem, false, true},
      {kLtInt, kLtBoolean, false, true},       {kLtStream, kLtMono4, false, true},
      {kLtPolyBoolean, kLtStreamBoolean, false, true}, {kLtGraph, kLtString, false, true},
      {kLtIntArray, kLtFloat, false, true},    {kLtMemMono, kLtMem, false, true},
      {kLtCode, kLtString, false, true},       {kLtFloatArray, kLtGraph, false, true},
      {kLtArea, kLtPen, false, false},         {kLtMidi, kLtTrigger, false, true},
      {kLtMono, kLtTrigger, false, false},     {kLtArea, kLtMono, true, true},
      {kLtArea, kLtMono, false, false},        {kLtPoly, kLtMono, false, false},
  };
  for (const Row& r : rows) EXPECT_EQ(LinkTypesMatch(r.a, r.b, r.generic), r.allowed) << r.a << " -> " << r.b;
}

// In these calls the answer is 1 when both numbers lie in 520 to 524, 0 when just one does, on
// either side, and -1 when neither does.
TEST(LinkRules, DoubleGuard) {
  EXPECT_EQ(DoubleGuard(521, true, 522), 1);
  EXPECT_EQ(DoubleGuard(520, true, 3), 0);
  EXPECT_EQ(DoubleGuard(5, false, 522), 0);
  EXPECT_EQ(DoubleGuard(523, false, 524), 1);
  EXPECT_EQ(DoubleGuard(522, false, 7), 0);
  EXPECT_EQ(DoubleGuard(520, false, 7), 0);
  EXPECT_EQ(DoubleGuard(5, false, 7), -1);
}

// Four modules in the root, indexed in mods as X 0, A 1, B 2 and Y 3, each with one float input
// and one float output.
struct Sel : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    top = synth.m_pRootModule;
    for (const char* n : {"X", "A", "B", "Y"}) {
      auto* m = new CInstCustom(&synth, top, GetModuleSymbol(), 2, 2);
      m->SetCaption(n);
      top->Contents().AddComponent(m);
      m->CreateModuleInput(kLtFloat, nullptr, 1, 1);
      m->CreateModuleOutput(kLtFloat, nullptr, 5, 1);
      m->LayoutConnectors();
      mods.push_back(m);
    }
  }
  // Connector numbers run through the inputs first, so the input count is the number of the first
  // output: 1 here, while the target's input is 0.
  CLink* Link(int from, int to) {
    return CreateLinkBetween(InstRef(mods[size_t(from)]), mods[size_t(from)]->GetInputCount(), InstRef(mods[size_t(to)]),
                             0, false, -1, -1);
  }
  CSynth synth;
  CInstCustom* top = nullptr;
  std::vector<CInstCustom*> mods;
};

TEST_F(Sel, BoundaryAndInternalLinks) {
  // The literal connector numbers below hold only with exactly one input per module: 0 is then the
  // input and 1 the output.
  for (auto* m : mods) ASSERT_EQ(m->GetInputCount(), 1);
  CLink* xa = Link(0, 1);
  CLink* ab = Link(1, 2);
  CLink* by = Link(2, 3);
  ASSERT_TRUE(xa && ab && by);
  // With A and B selected in the chain X, A, B, Y, only ab has both ends inside; xa and by each
  // cross the edge.
  std::vector<InstRef> sel{InstRef(mods[1]), InstRef(mods[2])};
  EXPECT_EQ(CollectInternalLinks(sel), (std::vector<CLink*>{ab}));
  EXPECT_EQ(CollectBoundaryLinks(sel), (std::vector<CLink*>{xa, by}));
  EXPECT_TRUE(CanLinkConnectors(InstRef(mods[0]), 1, InstRef(mods[3]), 0, false));
  EXPECT_FALSE(CreateLinkBetween(InstRef(mods[0]), 0, InstRef(mods[3]), 0, false, -1, -1));  // an input number
  // Y has a single input, so index 4 names no connector and no link comes back.
  EXPECT_FALSE(CreateLinkBetween(InstRef(mods[0]), 1, InstRef(mods[3]), 4, false, -1, -1));
}

TEST_F(Sel, DuplicateKeepsLinksPairedWhenACopyFails) {
  Link(1, 2);
  std::vector<InstRef> sel{InstRef(mods[1]), InstRef(mods[2])};
  // Copies paired with a failed first duplicate: no link may join the wrong components.
  std::vector<InstRef> copies{InstRef(), InstRef(mods[3])};
  // Counted after the A to B link is made, so an unchanged count means the copying added nothing.
  const size_t before = top->Contents().m_links.size();
  // Originals and copies pair by index: A with the empty reference, B with Y. Dropping the empty
  // entry would shift Y onto A.
  CopyInternalLinks(sel, copies);
  EXPECT_EQ(top->Contents().m_links.size(), before);
}

}  // namespace

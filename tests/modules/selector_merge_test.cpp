// A stream Selector whose selected input has two links reads their sum: the input's own
// stream steps give it a merged slot, emit the summing code and the copy reads that slot.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/codesink.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "modules/instcustom.h"
#include "modules/selector.h"
#include "platform/exec/exec.h"
#include "platform/msgbox.h"
#include "wiring_stubs.h"

namespace {

using Source = wiringtest::Source;

// Runs generated code to show that a stream Selector adds up two links on its selected input
// before copying the result to its output. Offsets are allocated first, the code is then emitted
// against them under the same change id, and finally it runs on a small data block. Offsets are in
// bytes and the block is indexed in floats, so each one is divided by 4.
TEST(SelectorMerge, TwoLinksIntoTheSelectedInputAreSummed) {
  if (!qv::exec::Available()) GTEST_SKIP() << "no executable arena";
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* sel = static_cast<CInstNSelIn*>(root->CreateChildByType(nullptr, root.get(), 137, 10, 2));
  root->Contents().AddComponent(sel);
  auto make = [&](int type) {
    auto* s = new Source(root.get(), type);
    root->Contents().AddComponent(s);
    return s;
  };
  Source* index = make(ConnType::Int);
  root->AddLink(index, sel, 0, 0);
  sel->AdoptInputType(0);
  Source* a = make(ConnType::Mono);
  Source* b = make(ConnType::Mono);
  a->offset = 0x10;
  b->offset = 0x20;
  // Asks for the input before linking, as the Selector adds connectors on demand.
  sel->GetInputToLink(1);
  root->AddLink(a, sel, 0, 1);
  sel->AdoptInputType(1);
  root->AddLink(b, sel, 0, 1);
  ASSERT_EQ(sel->m_selectorType, ConnType::Mono);
  ASSERT_EQ(sel->Input(1)->GetLinkCount(), 2);
  index->i = 0;
  // The first free byte after the two sources, which take 16 bytes each at 0x10 and 0x20.
  int ctr = 0x30;
  const int id = sel->NewChangeId();
  sel->R2L_AllocateOffsets(id, &ctr, 0);
  const int merged = sel->Input(1)->GetOffset();
  const int out = sel->R2L_GetOffset(0);
  // The sum needs a slot of its own: writing it to a's slot would change a stream that others may
  // read.
  EXPECT_NE(merged, 0x10);
  EXPECT_NE(merged, out);
  // Two slots of 16 bytes at most, one for the sum and one for the output.
  EXPECT_LE(ctr, 0x30 + 32);
  auto* code = static_cast<uint8_t*>(qv::exec::AllocCode(4096));
  ASSERT_NE(code, nullptr);
  const uint8_t prologue[] = {0x55, 0x89, 0xFD};
  std::memcpy(code, prologue, 3);
  int pos = 3;
  CodeSink sink;
  sink.buffer = code;
  // The sink knows the size of the buffer, so code that does not fit shows up as overflow before
  // anything is run.
  sink.capacity = 4096;
  sel->R2L_Compile(sink.AsContext(), id, 1, code, &pos, 0);
  ASSERT_FALSE(sink.overflow);
  const uint8_t epilogue[] = {0x5D, 0xC3};
  std::memcpy(code + pos, epilogue, 2);
  // Comes after the last write to the buffer and before the call.
  ASSERT_TRUE(qv::exec::ProtectExecutable(code));
  auto* data = static_cast<float*>(qv::exec::AllocData(256));
  for (int l = 0; l < 4; ++l) {
    data[4 + l] = 1.0f + l;     // a at 0x10
    data[8 + l] = 10.0f * l;    // b at 0x20
  }
  qv::exec::Call(code, data, 0);
  // The four lanes must hold 1, 12, 23 and 34; a copy of just one source would give 1 to 4 or 0 to
  // 30.
  for (int l = 0; l < 4; ++l) EXPECT_FLOAT_EQ(data[out / 4 + l], 1.0f + l + 10.0f * l) << l;
  qv::exec::FreeData(data);
  qv::exec::FreeCode(code);
}

}  // namespace

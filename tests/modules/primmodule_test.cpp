// Built-in module blobs, primitive modules and pseudo connectors.
#include <gtest/gtest.h>

#include "modules/primmodule.h"
#include "core/synth.h"
#include "core/inst_test_util.h"
#include "modules/instcustom.h"
#include "platform/archive.h"

using namespace coretest;

namespace {

// Module resources registered by one test stay registered, so TearDown removes both ids used here.
// Without that, a later test that expects kModuleEditControl to be empty would depend on the order
// of the tests.
class PrimTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureLibrary(); }
  void TearDown() override {
    UnregisterModuleResource(900);
    UnregisterModuleResource(kModuleEditControl);
  }
};

// A module record written by the module's own saver (type id 1 first).
std::vector<uint8_t> ModuleRecord(const std::string& caption, int x, int y) {
  // The module has no engine or parent and serves only to be saved. The archive closes before the
  // bytes are taken, so they hold the whole record.
  CInstCustom m(nullptr, nullptr, GetModuleSymbol(), x, y);
  m.SetCaption(caption);
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    m.SaveBin(ar);
  }
  return f.bytes();
}

// A blob is a 4-byte record length, low byte first, a 2-byte file version and then the record: 4,
// 0, 0, 0 is the length and 103, 0 the version.
TEST_F(PrimTest, BlobLayout) {
  std::vector<uint8_t> blob = MakeModuleBlob({1, 0, 9, 9}, 103);
  EXPECT_EQ(blob, (std::vector<uint8_t>{4, 0, 0, 0, 103, 0, 1, 0, 9, 9}));
  ModuleBlob b;
  ASSERT_TRUE(ParseModuleBlob(blob.data(), blob.size(), &b));
  EXPECT_EQ(b.fileVersion, 103);
  EXPECT_EQ(b.length, 4u);
  // The parsed record points into the caller's buffer and is not a copy, so blob has to outlive b.
  EXPECT_EQ(b.record, blob.data() + 6);
  EXPECT_FALSE(ParseModuleBlob(blob.data(), 5, &b));                // shorter than the header
  EXPECT_FALSE(ParseModuleBlob(blob.data(), blob.size() - 1, &b));  // shorter than announced
  // Adding the 6 header bytes to this length in 32 bits wraps round to 5, which is less than the 6
  // bytes given. The length check must not be fooled by that.
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0};
  EXPECT_FALSE(ParseModuleBlob(huge.data(), huge.size(), &b));
  EXPECT_EQ(BuiltInModuleTable().size(), 6u);
  EXPECT_EQ(BuiltInModuleTable()[0].id, 184);
  EXPECT_STREQ(BuiltInModuleTable()[4].caption, "Drop List");
}

TEST_F(PrimTest, ModuleLoadsFromABlob) {
  std::vector<uint8_t> rec = ModuleRecord("Inner", 5, 6);
  std::vector<uint8_t> blob = MakeModuleBlob(rec, 115);
  CInstCustom m(nullptr, nullptr, GetModuleSymbol(), 0, 0);
  ASSERT_TRUE(LoadModuleFromBlob(&m, blob.data(), blob.size()));
  EXPECT_EQ(m.GetCaption(), "Inner");
  EXPECT_EQ(m.GetGridX(), 5);
  // A malformed blob loads nothing.
  CInstCustom n(nullptr, nullptr, GetModuleSymbol(), 0, 0);
  // Eight bytes hold the full header but just two bytes of the record, so the length check refuses
  // the blob before the module is changed.
  EXPECT_FALSE(LoadModuleFromBlob(&n, blob.data(), 8));
  EXPECT_EQ(n.GetCaption(), "");
}

// The record says 40, 41 but the component stays at the 3, 4 it was constructed with. A plain
// module loaded from a blob takes the record's position instead.
TEST_F(PrimTest, PrimitiveModuleLoadsItsInsideAndKeepsItsPosition) {
  RegisterModuleResource(900, MakeModuleBlob(ModuleRecord("Inside", 40, 41), 115));
  CSymbol* s = KeepSymbol(MakeSymbol(222, {}, {}));
  CInstCustomPrimitive p(nullptr, nullptr, s, 3, 4, 900);
  EXPECT_EQ(p.GetCaption(), "Inside");
  EXPECT_EQ(p.GetGridX(), 3);
  EXPECT_EQ(p.GetGridY(), 4);
  EXPECT_FALSE(p.IsModule());
  EXPECT_FALSE(p.HasPanel());
  // Saved as a plain component record: type id, x, y, caption.
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    p.SaveBin(ar);
  }
  // The 6 is the length of "Inside". Nothing of the module's contents is written; they come from
  // the resource when the component is constructed.
  EXPECT_EQ(f.bytes(), (std::vector<uint8_t>{222, 0, 3, 4, 6, 'I', 'n', 's', 'i', 'd', 'e'}));
  // A missing id gives an empty module at its position.
  CInstCustomPrimitive q(nullptr, nullptr, s, 7, 8, 193);
  EXPECT_EQ(q.GetCaption(), "");
  EXPECT_EQ(q.GetGridX(), 7);
  EXPECT_TRUE(q.m_pContents->m_children.empty());
  // CreateModuleFromResource: empty without a blob, filled with one.
  std::unique_ptr<CInstCustom> empty(CreateModuleFromResource(kModuleEditControl, nullptr));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetCaption(), "");
  RegisterModuleResource(kModuleEditControl, MakeModuleBlob(ModuleRecord("EditControl", 0, 0), 94));
  std::unique_ptr<CInstCustom> edit(CreateModuleFromResource(kModuleEditControl, nullptr));
  EXPECT_EQ(edit->GetCaption(), "EditControl");
  // A stored synchronisation id does not survive: a built-in module is nobody's copy.
  CInstCustom synced(nullptr, nullptr, GetModuleSymbol(), 0, 0);
  synced.m_syncId = 42;
  qv::CMemFile f2;
  {
    qv::CArchive ar(&f2, qv::CArchive::store);
    synced.SaveBin(ar);
  }
  RegisterModuleResource(kModuleEditControl, MakeModuleBlob(f2.bytes(), 115));
  std::unique_ptr<CInstCustom> fresh(CreateModuleFromResource(kModuleEditControl, nullptr));
  EXPECT_EQ(fresh->m_syncId, 0);
}

// The connectors take position, owner and list index from the wrapper and their values from the
// inner component. With the wrapper at 10, 20, offsets 0, 3 give 10, 23 and offset 4 gives x 14;
// the inner one's 100, 100 must not show.
TEST_F(PrimTest, PseudoConnectorsPresentTheWrapper) {
  InstallTestModuleHooks();
  TestModule m;
  auto* wrapper = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {})), 10, 20);
  auto* inner = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {})), 100, 100);
  auto* in = new CInstPsuedoInput(inner, wrapper, 0, 3, ConnType::Float);
  auto* out = new CInstPsuedoOutput(inner, wrapper, 4, 3, ConnType::Float);
  EXPECT_EQ(in->GetX(), 10);
  EXPECT_EQ(in->GetY(), 23);
  EXPECT_EQ(out->GetX(), 14);
  EXPECT_EQ(in->GetOwner(), wrapper);
  EXPECT_TRUE(in->IsOwner(wrapper));
  EXPECT_TRUE(in->IsOwner(inner));
  EXPECT_EQ(in->GetOwnerListIndex(), wrapper->GetListIndex());
  EXPECT_EQ(out->GetType(), ConnType::Float);
  // Values flow through the inner component.
  inner->f = 4.5f;
  EXPECT_FLOAT_EQ(out->GetFloat(1), 4.5f);
  // The test created both connectors and frees them itself, while the components they refer to
  // still exist.
  delete in;
  delete out;
  // Without a wrapper there is no position to add the offsets to, so both coordinates are 1, not 4
  // and 3.
  CInstPsuedoOutput lone(inner, nullptr, 4, 3, ConnType::Float);
  EXPECT_EQ(lone.GetX(), 1);
  EXPECT_EQ(lone.GetY(), 1);
}

}  // namespace

namespace {

// The first connector on either side sits at y 3 and the next input 2 lower, at 5. Inputs lie one
// square right of the module's x offset, and outputs a symbol width further.
TEST_F(PrimTest, PrimitiveConnectorLayout) {
  CSymbol* s = KeepSymbol(MakeSymbol(223, {ConnType::Float, ConnType::Float}, {ConnType::Float}));
  CInstCustomPrimitive p(nullptr, nullptr, s, 0, 0, 196);
  p.LayoutConnectors();
  ASSERT_GE(p.GetInputCount(), 2);
  EXPECT_EQ(p.Input(0)->m_yOffset, 3);
  EXPECT_EQ(p.Input(1)->m_yOffset, 5);
  EXPECT_EQ(p.Input(0)->m_xOffset, p.m_xOffset + 1);
  ASSERT_GE(p.GetOutputCount(), 1);
  EXPECT_EQ(p.Output(0)->m_yOffset, 3);
  EXPECT_EQ(p.Output(0)->m_xOffset, p.GetSymbolWidth() + p.m_xOffset + 1);
}

}  // namespace

// Component references: path and archive forms (with the empty-reference mend), copies of
// synchronised modules, whole-component records, and the front-panel dispatch geometry.
#include "editor/instref.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/archive.h"

namespace {

// Builds a fresh tree for each test: the root holds eight modules and the last of them, mods[7],
// holds four more, so a component's expected path can be read off its index in mods or inner. The
// vectors hold plain pointers for lookup; the tests change flags, captions and sync ids on the
// modules directly.
struct Tree : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    root = synth.m_pRootModule;
    for (int i = 0; i < 8; ++i) {
      auto* m = new CInstCustom(&synth, root, GetModuleSymbol(), 2 + i, 2);
      root->Contents().AddComponent(m);
      mods.push_back(m);
    }
    for (int i = 0; i < 4; ++i) {
      auto* m = new CInstCustom(&synth, mods[7], GetModuleSymbol(), 3, 3 + i);
      mods[7]->Contents().AddComponent(m);
      inner.push_back(m);
    }
  }
  // Saves r, returns the raw 32-bit words written, then loads the same bytes into back. The
  // storing archive is flushed and closed before the file is read, and the second rewind is needed
  // because reading the words moved the file position.
  std::vector<int32_t> RoundTrip(const InstRef& r, InstRef* back) {
    qv::CMemFile f;
    {
      qv::CArchive ar(&f, qv::CArchive::store);
      r.Save(ar);
      ar.Flush();
    }
    f.SeekToBegin();
    std::vector<int32_t> words(size_t(f.GetLength() / 4));
    f.Read(words.data(), words.size() * 4);
    f.SeekToBegin();
    qv::CArchive in(&f, qv::CArchive::load);
    back->Load(in, root);
    return words;
  }
  CSynth synth;
  CInstCustom* root = nullptr;
  std::vector<CInstCustom*> mods, inner;
};

TEST_F(Tree, ArchiveForms) {
  // Starts on another module, so a result of root can only have come from the load.
  InstRef back(mods[0]);
  EXPECT_EQ(RoundTrip(InstRef(root), &back), (std::vector<int32_t>{0}));
  EXPECT_EQ(back.Get(), root);
  // The count comes first, then the indices from the component outwards: inner[3] is child 3 of
  // mods[7], which is child 7 of the root, hence 2, 3, 7.
  EXPECT_EQ(RoundTrip(InstRef(inner[3]), &back), (std::vector<int32_t>{2, 3, 7}));
  EXPECT_EQ(back.Get(), inner[3]);
  // An empty reference and one outside the root's tree write -1 and read back empty.
  back = InstRef(mods[1]);
  EXPECT_EQ(RoundTrip(InstRef(), &back), (std::vector<int32_t>{-1}));
  EXPECT_TRUE(back.IsEmpty());
  // With a null parent, the walk upwards never meets the root.
  CInstCustom loose(&synth, nullptr, GetModuleSymbol(), 1, 1);
  back = InstRef(mods[1]);
  EXPECT_EQ(RoundTrip(InstRef(&loose), &back), (std::vector<int32_t>{-1}));
  EXPECT_TRUE(back.IsEmpty());
}

TEST_F(Tree, PathsAndResolution) {
  std::vector<int32_t> p;
  EXPECT_TRUE(InstRef(inner[1]).GetPath(root, p));
  // GetPath gives the indices without the leading count that ResolvePath expects.
  EXPECT_EQ(p, (std::vector<int32_t>{1, 7}));
  InstRef r(mods[0]);
  // Index 7 resolves to mods[7], but that has only children 0 to 3, so 9 fails; a failed resolve
  // leaves the reference on its old target.
  const int32_t bad[] = {2, 9, 7};
  EXPECT_FALSE(r.ResolvePath(root, bad));
  EXPECT_EQ(r.Get(), mods[0]);
  const int32_t neg[] = {1, -1};
  EXPECT_FALSE(r.ResolvePath(root, neg));
  const int32_t good[] = {2, 0, 7};
  EXPECT_TRUE(r.ResolvePath(root, good));
  EXPECT_EQ(r.Get(), inner[0]);
  // Export save: modules left out of exports are counted out.
  mods[2]->SetFlags(mods[2]->GetFlags() | kModuleExcludedFromExport);
  mods[3]->SetFlags(mods[3]->GetFlags() | kModuleExcludedFromExport);
  synth.m_exportSave = 1;
  EXPECT_TRUE(InstRef(mods[5]).GetPath(root, p));
  // mods[5] has two excluded modules before it, so its index becomes 5 - 2 = 3; an excluded module
  // itself has no path.
  EXPECT_EQ(p, (std::vector<int32_t>{3}));
  EXPECT_FALSE(InstRef(mods[2]).GetPath(root, p));
  synth.m_exportSave = 0;
}

TEST_F(Tree, CopiesAndTypes) {
  EXPECT_EQ(InstRef(inner[2]).MapToCopy(mods[7], mods[7]).Get(), inner[2]);
  EXPECT_EQ(InstRef(mods[7]).MapToCopy(mods[7], mods[6]).Get(), mods[6]);
  // The path inside mods[7] is looked up again inside mods[6], which has no children.
  EXPECT_TRUE(InstRef(inner[2]).MapToCopy(mods[7], mods[6]).IsEmpty());  // no child there
  EXPECT_EQ(InstRef(mods[1]).GetTypeId(), 1);
  EXPECT_EQ(InstRef().GetTypeId(), -1);
  EXPECT_EQ(InstRef(inner[0]).GetParent().Get(), mods[7]);
  EXPECT_TRUE(InstRef(root).GetParent().IsEmpty());
  EXPECT_TRUE(InstRef(mods[1]).AutoGuiComponent().IsEmpty());
  EXPECT_EQ(InstRef(mods[1]).GetSyncId(), 0);
  // Must run before the id is copied to mods[2], as the id is still 0 until then.
  InstRef(mods[1]).EnsureSyncId();
  InstRef(mods[2]).SetSyncId(InstRef(mods[1]).GetSyncId());
  EXPECT_TRUE(InstRef(mods[1]).SameSyncGroup(InstRef(mods[2])));
  EXPECT_EQ(InstRef(mods[1]).CountSyncCopies(), 2);
  EXPECT_EQ(InstRef(inner[0]).GetSyncModule().Get(), nullptr);
}

TEST_F(Tree, WholeComponentRecord) {
  mods[4]->SetCaption("kept");
  mods[4]->SetListIndex(4);
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    InstRef(mods[4]).SaveComponent(ar);
    ar.Flush();
  }
  f.SeekToBegin();
  qv::CArchive in(&f, qv::CArchive::load);
  InstRef r;
  r.LoadComponent(in, mods[0]);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.IsModule());
  EXPECT_EQ(r.Get()->GetCaption(), "kept");
  // mods[0] has no children, so 4 comes from the record and not from a position in the new parent.
  EXPECT_EQ(r.Get()->GetListIndex(), 4);
  EXPECT_EQ(synth.m_loading, 0);
  // The loaded component belongs to the caller here, so the test deletes it.
  delete r.Get();
}

// A component whose panel answers every point and records what it is asked.
struct Probe : CInstCustom {
  explicit Probe(CSynth* s) : CInstCustom(s, nullptr, GetModuleSymbol(), 3, 2) {}
  bool PanelHitTest(float x, float y) override {
    hx = x;
    hy = y;
    return true;
  }
  void OnPanelEvent(CMouseMsg* m) override {
    x = m->m_x;
    y = m->m_y;
    px = m->m_panelX;
    z = m->m_zoom;
    kind = m->m_kind;
    // Null gives -1, distinct from the initial 0 that means no event arrived.
    point = m->m_pPoint ? m->m_pPoint[0] : -1;
  }
  float hx = -1, hy = -1, x = -1, y = -1, px = -1, z = -1;
  int kind = -1, point = 0;
};

TEST(PanelDispatch, PointsAndGeometry) {
  InitSymbolLibrary();
  CSynth s;
  // Declared after s so that it is destroyed first.
  Probe p(&s);
  InstRef r(&p);
  EXPECT_FALSE(r.SendPanelRightUp(80, 40, 8.0f, nullptr));
  EXPECT_EQ(p.kind, 6);
  // Event coordinates are pixels divided by zoom, 80 / 8 = 10 and 40 / 8 = 5, without subtracting
  // the module's position; the point array keeps the raw pixel 80.
  EXPECT_FLOAT_EQ(p.x, 10.0f);
  EXPECT_FLOAT_EQ(p.y, 5.0f);
  EXPECT_FLOAT_EQ(p.px, 10.0f);
  EXPECT_FLOAT_EQ(p.z, 8.0f);
  EXPECT_EQ(p.point, 80);
  EXPECT_TRUE(r.HitTest(40, 24, 8.0f));
  // The hit test, unlike the event, is relative to the module's corner at (3, 2): 40 / 8 - 3 = 2
  // and 24 / 8 - 2 = 1.
  EXPECT_FLOAT_EQ(p.hx, 2.0f);
  EXPECT_FLOAT_EQ(p.hy, 1.0f);
  EXPECT_FALSE(InstRef().SendPanelLeftDown(1, 1, 8.0f, nullptr));
  EXPECT_FALSE(InstRef().HitTest(1, 1, 8.0f));
  // A module has no resize corner (HasPanel answers false for it).
  const PixelRect rect = r.GetRectAtZoom(8.0f);
  EXPECT_FALSE(r.HitResizeCorner(rect.x + rect.w - 1, rect.y + rect.h - 1, 8.0f));
  EXPECT_TRUE(r.GetFrontPanelRect(8.0f).Empty());
}

}  // namespace

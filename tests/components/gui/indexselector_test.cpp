// The Index Selector.
#include "components/gui/indexselector.h"
#include "gui_fixture.h"
#include "platform/archive.h"

using namespace guitest;

class IndexSelector : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    sel = static_cast<CInstIndexSelector*>(Make(408));
    src = MakeSource({ConnType::String, ConnType::Boolean, ConnType::String});
    Link(src, 0, sel, 0);
    Link(src, 1, sel, 1);
    out = MakeSink(2);
    Link(sel, 0, out, 0);
    Link(sel, 1, out, 1);
  }
  void Trigger(int in) { sel->L2R_TriggerId(sel->NewChangeId(), in); }
  CInstIndexSelector* sel = nullptr;
  Source* src = nullptr;
  Sink* out = nullptr;
};

TEST_F(IndexSelector, LinesAndCommasGiveTheSameOptions) {
  src->m_strings[0] = " apple ,pear,  fig";
  Trigger(0);
  const std::vector<std::string> commas = sel->m_options;
  src->m_strings[0] = "apple\r\n  pear \r\nfig";
  Trigger(0);
  EXPECT_EQ(sel->m_options, commas);
  src->m_strings[0] = "apple\npear\nfig";
  Trigger(0);
  EXPECT_EQ(sel->m_options, (std::vector<std::string>{"apple", "pear", "fig"}));
}

TEST_F(IndexSelector, SortPutsCapitalsFirstAndSetSelectsByName) {
  src->m_bools[1] = true;
  src->m_strings[0] = "beta,Zed,alpha,Able";
  Trigger(0);
  EXPECT_EQ(sel->m_options, (std::vector<std::string>{"Able", "Zed", "alpha", "beta"}));
  Link(src, 2, sel, 2);
  src->m_strings[2] = "beta";
  Trigger(2);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), 3);
  EXPECT_EQ(sel->R2L_GetString(0, 1), "beta");
  src->m_strings[2] = "nothing";
  Trigger(2);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), 3);
  src->m_strings[2] = "";
  Trigger(2);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), 3);
}

TEST_F(IndexSelector, SameListTwiceSendsOnceAndEmptyListGivesZero) {
  src->m_strings[0] = "a,b";
  Trigger(0);
  const size_t after = out->events.size();
  EXPECT_EQ(after, 2u);
  Trigger(0);
  EXPECT_EQ(out->events.size(), after);
  src->m_strings[0] = "";
  Trigger(0);
  EXPECT_EQ(sel->m_selection, -1);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), 0);
  EXPECT_EQ(sel->R2L_GetString(0, 1), "");
}

TEST_F(IndexSelector, RecordRoundTrip) {
  src->m_strings[0] = "a,b,c";
  Trigger(0);
  sel->Select(2, 1);
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    sel->SaveProperties(ar);
  }
  f.SeekToBegin();
  auto* twin = static_cast<CInstIndexSelector*>(Make(408));
  Link(src, 0, twin, 0);
  qv::CArchive ar(&f, qv::CArchive::load);
  twin->LoadProperties(ar, 115);
  twin->Init();
  EXPECT_EQ(twin->R2L_GetInt(0, 0), 2);
  EXPECT_EQ(twin->R2L_GetString(0, 1), "c");
}

// The Index Selector.
#include "components/gui/indexselector.h"
#include <vector>

#include "gui_fixture.h"
#include "modules/instcustom.h"
#include "modules/propbinding.h"
#include "platform/archive.h"

using namespace guitest;

// Runs the selector on a fixed wiring: one source gives the option text on output 0 and the sort
// flag on output 1, and both selector outputs trigger a recording sink. A test sets the source's
// values first, then triggers an input, then reads the options, the selection or the recorded
// events. The name to select sits on source output 2, which is linked only by the test that needs
// it. The last test swaps the program-wide property hooks and has to put them back.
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
  // A fresh change id each time, so a second trigger is judged by what the list holds and cannot
  // be taken for a repeat of the first.
  void Trigger(int in) { sel->L2R_TriggerId(sel->NewChangeId(), in); }
  CInstIndexSelector* sel = nullptr;
  Source* src = nullptr;
  Sink* out = nullptr;
};

TEST_F(IndexSelector, LinesAndCommasGiveTheSameOptions) {
  src->m_strings[0] = " apple ,pear,  fig";
  Trigger(0);
  // A copy, because the next trigger rebuilds m_options.
  const std::vector<std::string> commas = sel->m_options;
  // Blanks around an item are dropped and CR LF counts as one break, so this text gives three
  // options with no empty ones between them.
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
  // The order goes by character code: Z is 90 and a is 97, so Zed comes before alpha.
  EXPECT_EQ(sel->m_options, (std::vector<std::string>{"Able", "Zed", "alpha", "beta"}));
  Link(src, 2, sel, 2);
  src->m_strings[2] = "beta";
  Trigger(2);
  // The index counts in the sorted list: beta is first in the text but stands at 3 after sorting.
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
  // One event from each of the two linked outputs.
  EXPECT_EQ(after, 2u);
  Trigger(0);
  EXPECT_EQ(out->events.size(), after);
  src->m_strings[0] = "";
  Trigger(0);
  // Inside, no selection is -1, but the integer output answers 0, the same as for the first
  // option; only the empty string tells them apart.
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
  // No trigger is sent to the twin: the link to the option text, the load and Init are enough for
  // index 2 to read back with its name.
  twin->Init();
  EXPECT_EQ(twin->R2L_GetInt(0, 0), 2);
  EXPECT_EQ(twin->R2L_GetString(0, 1), "c");
}


namespace {
// The property panels' refresh, counted per module and passed on to the program's own.
std::vector<CInstCustom*> g_rebinds;
// The hook is a plain function pointer that can carry no state, so the counter and the program's
// own hook are kept in globals.
void (*g_rebind)(CInstCustom*) = nullptr;
void CountRebind(CInstCustom* m) {
  g_rebinds.push_back(m);
  if (g_rebind) g_rebind(m);
}
}  // namespace

// Shown on a module's properties panel, the selector has the module's property panels
// refreshed when it is deleted and when the undo puts it back, as the other property
// components do (so that the panel drops its drop list and shows it again).
TEST_F(IndexSelector, DeleteAndUndoRefreshTheModulesPropertyPanels) {
  auto* module = static_cast<CInstCustom*>(Make(1, 20, 20));
  ASSERT_NE(module, nullptr);
  auto* shown = static_cast<CInstIndexSelector*>(module->CreateChildByType(&engine, module, 408, 2, 2));
  ASSERT_NE(shown, nullptr);
  module->Contents().AddComponent(shown);
  shown->RefreshProperty();  // the editor's property switch
  ASSERT_TRUE(shown->IsPropertyBound());
  ASSERT_NE(shown->GetPropertyLink()->GetPanel(), nullptr);
  // Taken after the property switch, so refreshes caused by the setup are not counted.
  const CPropertyHooks saved = PropertyHooks();
  CPropertyHooks counting = saved;
  g_rebind = saved.RebindPropertiesView;
  counting.RebindPropertiesView = &CountRebind;
  ReplacePropertyHooks(counting);
  g_rebinds.clear();
  module->Contents().RemoveComponent(shown);  // delete
  const std::vector<CInstCustom*> afterDelete = g_rebinds;
  g_rebinds.clear();
  module->Contents().InsertComponent(shown);  // undo
  const std::vector<CInstCustom*> afterUndo = g_rebinds;
  // Put back before the checks. The assertions that can leave the test early all come before the
  // swap, so none of them can leave the counting hook installed.
  ReplacePropertyHooks(saved);
  EXPECT_EQ(afterDelete, std::vector<CInstCustom*>{module});
  EXPECT_EQ(afterUndo, std::vector<CInstCustom*>{module});
}

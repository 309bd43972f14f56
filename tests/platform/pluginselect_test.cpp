/*
 * Checks the selection dialog without a window: a modal run ends as cancel, and an index past the
 * list clears the text.
 */
#include "platform/pluginselect.h"

#include <gtest/gtest.h>

#include "platform/msgbox.h"

TEST(PluginSelect, HeadlessEndsAsCancelAndSelectionTracksTheList) {
  qv::CDlgVstSelect d;
  EXPECT_EQ(d.DoModal(), qv::IDCANCEL);
  EXPECT_EQ(d.m_nSel, -1);
  EXPECT_TRUE(d.m_strSel.empty());
  d.m_items = {"Alpha", "Beta"};
  d.OnSelChange(1);
  EXPECT_EQ(d.m_nSel, 1);
  EXPECT_EQ(d.m_strSel, "Beta");
  d.OnSelChange(5);
  EXPECT_TRUE(d.m_strSel.empty());
}

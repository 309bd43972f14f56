/*
 * Turns the text of input 3 into a list of entries, shows them as a nested pop-up menu and keeps
 * the index of the chosen one. ParseList fills the entry, depth and offset vectors together; the
 * getters call it only while the list is empty, and OpenMenu calls it each time. BuildMenu numbers
 * the entries that open no sub-menu from kFirstCommand, and OnMenuResult receives that number as
 * an index from 0. The selection therefore counts selectable entries, and m_headerOffsets maps it
 * back to a position in m_entries.
 */
#include "components/gui/droplist.h"

#include <cmath>
#include <cstdlib>

#include "components/gui/controltext.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "core/textsplit.h"
#include "platform/archive.h"
#include "platform/popupmenu.h"
#include "platform/runmode.h"

// The number identifies the component type at registration and has to stay unique among the
// registered components.
QV_REGISTER_COMPONENT(CInstGuiDropList, 237);

void CInstGuiDropList::Init() {
  // The "check" input, when linked, sets the selection; without it the selection the file or
  // the copy brought stands (a module brought back by undo, or pasted, keeps the user's choice).
  CInstInput* sel = Input(5);
  ParseList(NewChangeId(), sel && sel->GetLinkCount() > 0);
  // A restored index may lie past the end of a list that is now shorter, so it falls back to the
  // first entry. A selection of -1 stays, meaning nothing is selected.
  if (m_selected >= int(m_entries.size())) m_selected = 0;
}

// For "A,<<,B,C,>>,D" the entries are A, B, C, D, the depths 0, 1, 1, 0 and the offsets 1, 1, 1. A
// heads a sub-menu and gets no offset of its own, so selectable index 0 is B.
void CInstGuiDropList::ParseList(int changeId, bool takeSelection) {
  std::vector<std::string> pieces;
  if (CInstInput* in = Input(3)) SplitStringToArray(in->GetString(changeId), pieces, ",", false, true);
  m_entries.clear();
  m_depths.clear();
  m_headerOffsets.clear();
  int depth = 0, headers = 0;
  for (const std::string& p : pieces) {
    if (p == "<<") {
      ++depth;
    } else if (p == ">>") {
      // A surplus ">>" is ignored, which keeps the depth from going negative.
      if (depth > 0) --depth;
    } else {
      // Whether an entry is a header shows only when a deeper one follows it, so each entry is
      // judged when the next arrives. The last one has no follower, counts as selectable and gets
      // its offset after the loop.
      if (!m_entries.empty()) {
        if (m_depths.back() < depth) ++headers;
        else m_headerOffsets.push_back(headers);
      }
      m_entries.push_back(p);
      m_depths.push_back(depth);
    }
  }
  if (!m_entries.empty()) m_headerOffsets.push_back(headers);
  if (takeSelection) {
    CInstInput* sel = Input(5);
    int v = sel && sel->GetLinkCount() > 0 ? sel->GetInt(changeId) : 0;
    if (v >= int(m_entries.size())) v = 0;
    // A negative index selects nothing.
    m_selected = v < 0 ? -1 : v;
  }
}

std::string CInstGuiDropList::SelectedText() const {
  const int s = m_selected;
  if (s < 0 || s >= int(m_entries.size())) return std::string();
  if (s < int(m_headerOffsets.size())) {
    // Adds the number of headers that come before the selected entry. In the example above index 2
    // becomes position 2 + 1 = 3, which is D.
    const size_t at = size_t(s) + size_t(m_headerOffsets[size_t(s)]);
    if (at < m_entries.size()) return m_entries[at];
  }
  return m_entries[size_t(s)];
}

void CInstGuiDropList::L2R_TriggerId(int changeId, int in) {
  if (in == 3) {
    ParseList(changeId, true);
  } else if (in == 4) {
    OpenMenu(changeId);
  } else if (in == 5) {
    CInstInput* sel = Input(5);
    if (!sel || sel->GetLinkCount() == 0) return;
    const int v = sel->GetInt(changeId);
    // Like the pulls: a list nothing has read yet since the load is read first, so the index
    // is measured against the list the user sees.
    if (m_entries.empty()) ParseList(changeId, false);
    // An index out of range leaves the selection alone here, whereas ParseList turns it into 0 or
    // -1.
    if (v >= 0 && v < int(m_entries.size())) m_selected = v;
  }
}

int32_t CInstGuiDropList::R2L_GetInt(int changeId, int out) {
  // Passing false keeps a selection that came from the file. A list that is really empty is parsed
  // again on each pull.
  if (m_entries.empty()) ParseList(changeId, false);
  if (out == 1) return m_selected;
  if (out == 2) return int32_t(m_entries.size());
  return 0;
}

std::string CInstGuiDropList::R2L_GetString(int changeId, int out, void*) {
  if (m_entries.empty()) ParseList(changeId, false);
  return out == 0 ? SelectedText() : std::string();
}

// Only the index is stored; the entries are read again from input 3. LoadProperties must read the
// same single value.
void CInstGuiDropList::SaveProperties(qv::CArchive& ar) { ar << m_selected; }

void CInstGuiDropList::LoadProperties(qv::CArchive& ar, int) { ar >> m_selected; }

int CInstGuiDropList::ColumnBreakCount(const std::string& style) const {
  const int n = int(m_entries.size());
  if (style == "Scroll") return 0;
  if (style != "AutoCol") {
    // A text without a positive leading number gives 0 or less and falls through to the automatic
    // choice below.
    const long every = std::atol(style.c_str());
    if (every > 0) return int(std::min<long>(every, 1 << 30));
  }
  const int m = std::max(1, qv::MenuItemHeight()), h = qv::ScreenHeight();
  // With items 20 high, a screen of 1000 and 60 entries, 20 * 61 = 1220 does not fit, so a column
  // takes 1000 / 20 - 1 = 49 entries.
  if (h < m * (n + 1)) return std::max(1, h / m - 1);
  return 0;
}

std::shared_ptr<qv::Menu> CInstGuiDropList::BuildMenu(int breakEvery, int checked) const {
  auto top = std::make_shared<qv::Menu>();
  std::vector<std::shared_ptr<qv::Menu>> stack{top};
  std::vector<int> counted{0};
  int command = kFirstCommand;
  const size_t n = m_entries.size();
  for (size_t i = 0; i < n; ++i) {
    const int d = m_depths[i];
    if (i > 0 && d < m_depths[i - 1]) {
      // Climbs one menu for each level closed. The size check keeps the top menu on the stack when
      // the depth rose by more than one level at once, since a header opens only one sub-menu.
      for (int k = m_depths[i - 1] - d; k > 0 && stack.size() > 1; --k) {
        stack.pop_back();
        counted.pop_back();
      }
    }
    qv::Menu& level = *stack.back();
    const bool header = i + 1 < n && m_depths[i + 1] > d;
    unsigned flags = 0;
    // Each menu level counts its own entries. With 3 a column, the breaks fall on the fourth and
    // seventh entry; a header in that place counts but carries no break.
    if (!header && breakEvery > 0 && counted.back() > 0 && counted.back() % breakEvery == 0)
      flags |= qv::Menu::kColumnBreak;
    ++counted.back();
    if (header) {
      auto sub = std::make_shared<qv::Menu>();
      level.AppendPopup(m_entries[i], sub);
      stack.push_back(sub);
      counted.push_back(0);
    } else {
      // The id advances for selectable entries only, which keeps it in step with the index that
      // OnMenuResult and SelectedText use.
      level.AppendItem(command++, m_entries[i], flags);
    }
  }
  if (checked >= 0 && checked < int(n)) top->CheckItem(kFirstCommand + checked, true);
  return top;
}

void CInstGuiDropList::OpenMenu(int changeId) {
  CSynth* s = GetSynth();
  if (!s || !s->m_pView) return;
  float x = Input(1) ? Input(1)->GetFloat(changeId) : 0.0f;
  float y = Input(2) ? Input(2)->GetFloat(changeId) : 0.0f;
  float w = 1, h = 1;
  CInstInput* view = Input(0);
  if (!view || !view->GetWndArea(changeId, x, y, w, h)) return;
  int checked = -1;
  CInstInput* sel = Input(5);
  if (sel && sel->GetLinkCount() > 0) checked = sel->GetInt(changeId);
  ParseList(changeId, true);
  const std::string style = Input(6) ? Input(6)->GetString(changeId) : std::string();
  std::shared_ptr<qv::Menu> menu = BuildMenu(ColumnBreakCount(style), checked);
  // Converting a float that is not finite or does not fit an int is undefined, so such a position
  // opens no menu.
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e8f || std::fabs(y) > 1e8f) return;
  int px = int(std::trunc(x + 0.5f)), py = int(std::trunc(y + 0.5f));
  IEngineView* panel = guicontrols::PanelViewOf(s);
  panel->ClientToScreen(px, py);
  const int id = qv::ShowPopupMenu(panel->ChildWindowParent(), *menu, px, py);
  // A smaller id is no entry of this menu, and the selection is then left as ParseList set it.
  if (id >= kFirstCommand) OnMenuResult(id - kFirstCommand);
}

void CInstGuiDropList::OnMenuResult(int index) {
  if (index < 0 || index >= int(m_entries.size())) return;
  // Stored before the sends, because a receiver may pull the new text or index while it handles
  // the trigger.
  m_selected = index;
  if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
  if (CInstOutput* o = Output(1)) o->Send(NewChangeId());
  CSynth* s = GetSynth();
  if (!s || !s->m_pView) return;
  if (RunningModeFlags::exportedProgram) s->m_pView->RepaintAll();
  else s->InvalidateView(RedrawRequest());
}

// Starting a move or a resize, keeping a moved selection inside the level, the automatic
// link candidates of a moved item and of "Link Selected", and the level navigation the keys
// use (parent level, entering a module, view bookmarks, the edit focus).
#include <algorithm>
#include <array>
#include <cmath>

#include "core/inst.h"
#include "core/synth.h"
#include "editor/schematicwnd.h"
#include "editor/selbounds.h"
#include "modules/instcustom.h"
#include "modules/propbinding.h"
#include "platform/appsettings.h"
#include "platform/mainloop.h"

using namespace qv;

namespace {

using LC = CSchematicModifier::LinkCandidate;

struct GridRect {
  int x = 0, y = 0, w = 0, h = 0;
};
// A null component yields an all-zero rectangle. Scale 1 gives positions in grid squares, free of
// zoom and view offset.
GridRect GridOf(CInst* c) {
  GridRect g;
  if (c) c->GetRect(g.x, g.y, g.w, g.h, 1.0f);
  return g;
}

// Components near C on one side, nearest first ("Auto Link Proximity" squares).
std::vector<CInst*> Neighbours(CInstCustom* m, CInst* c, bool right) {
  std::vector<CInst*> out;
  if (!m || !c) return out;
  const int prox = GetAppSettings().autoLinkProximity;
  const GridRect r = GridOf(c);
  for (CInst* o : m->Contents().m_children) {
    if (o == c) continue;
    const GridRect q = GridOf(o);
    // The strict comparisons let components that merely touch the vertical span count: with r.y 10
    // and r.h 4, a neighbour starting at 14 stays and one at 15 is dropped.
    if (q.y > r.y + r.h || q.y + q.h < r.y) continue;
    // The neighbour must lie wholly beyond the edge, with a gap from 0 up to prox - 1. With r.x
    // 10, r.w 5 and prox 4, left edges 15 to 18 pass on the right side and 19 does not.
    if (right ? (q.x >= r.x + r.w && q.x - (r.x + r.w) < prox) : (q.x + q.w <= r.x && r.x - (q.x + q.w) < prox))
      out.push_back(o);
  }
  // Both sides are ordered by left edge, ascending to the right and descending to the left.
  // Components in one column go top to bottom.
  std::stable_sort(out.begin(), out.end(), [&](CInst* a, CInst* b) {
    const GridRect ga = GridOf(a), gb = GridOf(b);
    if (ga.x != gb.x) return right ? ga.x < gb.x : ga.x > gb.x;
    return ga.y < gb.y;
  });
  return out;
}

// outNumber counts across all connectors, inputs first, while inIndex is an input's own index. The
// tops must be exactly equal at the current zoom, and a pair that is already linked is not
// proposed again.
bool Facing(CSchematicModifier& m, const InstRef& out, int outNumber, const InstRef& in, int inIndex) {
  const float z = m.GetZoom();
  if (out.GetConnectorRect(outNumber, z).y != in.GetConnectorRect(inIndex, z).y) return false;
  if (in.FindLinkFrom(inIndex, out, outNumber)) return false;
  return m.CanLink(out, outNumber, in, inIndex);
}

// The links proposed between the items and their neighbours: every item's input side first,
// then every item's output side; at most one per item and side.
using LC = CSchematicModifier::LinkCandidate;

// When both ends of a link are in items, both passes can yield it; OnTimer filters such duplicates
// when it fills m_autoLinkProposals.
std::vector<LC> AutoLinkCandidates(CSchematicModifier& m, const std::vector<InstRef>& items) {
  std::vector<LC> out;
  CInstCustom* shown = m.ShownModule();
  for (const InstRef& c : items) {
    if (c.GetInputCount() == 0) continue;
    bool found = false;
    for (CInst* n : Neighbours(shown, c.Get(), false)) {
      InstRef N(n);
      for (int j = 0; j < c.GetInputCount() && !found; ++j)
        for (int k = N.GetInputCount(); k < N.GetConnectorCount() && !found; ++k)
          if (Facing(m, N, k, c, j)) {
            out.push_back(LC{N, k, c, j});
            found = true;
          }
      // Neighbours come in sorted order, so the first facing pair wins and the remaining
      // neighbours are not tried.
      if (found) break;
    }
  }
  for (const InstRef& c : items) {
    if (c.GetOutputCount() == 0) continue;
    bool found = false;
    for (CInst* n : Neighbours(shown, c.Get(), true)) {
      InstRef N(n);
      for (int j = c.GetInputCount(); j < c.GetConnectorCount() && !found; ++j)
        for (int k = 0; k < N.GetInputCount() && !found; ++k)
          if (Facing(m, c, j, N, k)) {
            out.push_back(LC{c, j, N, k});
            found = true;
          }
      if (found) break;
    }
  }
  return out;
}

// The "Link Selected" candidates: each item linked to the items of the first column wholly
// to its right.
std::vector<LC> LinkSelectedCandidates(CSchematicModifier& m) {
  std::vector<InstRef> sel = m.Selection();
  // The scan below stops at the first item outside the column it found, so it depends on this
  // order.
  std::stable_sort(sel.begin(), sel.end(), &CSchematicModifier::SelectionOrder);
  std::vector<LC> out;
  // Input ends already used by a proposal in this run; ProposeLink gets the list with each further
  // pair.
  std::vector<std::pair<CInst*, int>> taken;
  auto R = [&](size_t k) {
    int x = 0, y = 0, w = 0, h = 0;
    if (sel[k].Get()) sel[k].Get()->GetRect(x, y, w, h, 1.0f);
    return std::array<int, 4>{x, y, w, h};
  };
  auto propose = [&](size_t i, size_t j) {
    int o = 0, in = 0;
    if (m.ProposeLink(sel[i].Get(), sel[j].Get(), taken, &o, &in)) {
      // ProposeLink counts outputs from 0, but a candidate holds a connector number, so the inputs
      // are added: output 1 of an item with 3 inputs becomes connector 4. CreateAutoLinks
      // subtracts them again.
      out.push_back({sel[i], sel[i].GetInputCount() + o, sel[j], in});
      taken.emplace_back(sel[j].Get(), in);
    }
  };
  for (size_t i = 0; i < sel.size(); ++i) {
    // Left edge of the target column; 0 means that none has been found yet.
    int column = 0;
    bool stop = false;
    const auto ri = R(i);
    for (size_t j = i + 1; j < sel.size() && !stop; ++j) {
      const auto rj = R(j);
      if (column == 0) {
        // Strictly beyond the right edge: for an item at x 4 with width 3, one at 7 is passed over
        // and one at 8 opens the column.
        if (rj[0] > ri[0] + ri[2]) {
          propose(i, j);
          column = rj[0];
        }
      } else if (rj[0] == column) {
        if (i + 1 < sel.size()) {
          const auto rn = R(i + 1);
          // If the next item starts before this one's right edge and ends before the column, it
          // needs targets there too. This item then keeps just the column's first one and leaves
          // the rest.
          if (rn[0] < ri[0] + ri[2] && rn[0] + rn[2] < rj[0]) {
            stop = true;
            continue;
          }
        }
        propose(i, j);
      } else {
        stop = true;
      }
    }
  }
  return out;
}

}  // namespace

// MoveStep first takes back m_moveApplied and then measures from m_pressPoint, so both must be
// reset before the first step.
void CSchematicWnd::StartMoveDrag(int x, int y) {
  m_moveSet = m_modifier.Selection();
  m_moving = true;
  m_moveApplied[0] = m_moveApplied[1] = 0;
  if (m_wnd) m_wnd->SetCapture();
  m_pressPoint[0] = m_lastPoint[0] = x;
  m_pressPoint[1] = m_lastPoint[1] = y;
}

// Returns true when the point had to be changed. Without a selection box the point stays as it is.
bool CSchematicWnd::ClampMovePoint(int* x, int* y) const {
  auto& m = const_cast<CSchematicModifier&>(m_modifier);
  const float z = m.GetZoom();
  PixelRect b;
  if (!SelectedItemsBox(m, false, &b)) return false;
  // Where the selection was when the move started.
  b.x -= float(m_moveApplied[0]) * z;
  b.y -= float(m_moveApplied[1]) * z;
  const int ox = *x, oy = *y;
  // Permitted travel from the press point, keeping the box between 0 and 255 squares. At zoom 8, a
  // box at x 80 with width 40 may move from -80 to 2040 - 40 - 80 = 1920.
  const float lo[2] = {-b.x, -b.y};
  const float hi[2] = {255 * z - b.w - b.x, 255 * z - b.h - b.y};
  int* p[2] = {x, y};
  for (int k = 0; k < 2; ++k) {
    float d = float(*p[k] - m_pressPoint[k]);
    // A box larger than the level makes hi smaller than lo, which std::clamp does not allow;
    // raising hi to lo pins the box to the left or top edge.
    d = std::clamp(d, lo[k], std::max(lo[k], hi[k]));
    *p[k] = m_pressPoint[k] + int(std::lround(d));
  }
  return *x != ox || *y != oy;
}

// Each move step restarts the countdown. After the delay, OnTimer goes from timer 1 to timer 2,
// lets that fire five times, and creates the links on timer 3.
void CSchematicWnd::ProposeAutoLinks() {
  const AppSettings& st = GetAppSettings();
  if (!st.autoLink) return;
  KillLinkTimer();
  m_autoLinkTicks = 0;
  // A negative delay would turn into a huge unsigned value, hence the floor of 0.
  if (st.autoComplete) SetLinkTimer(1, unsigned(std::max(0, st.completeDelay)));
  std::vector<LC> c = AutoLinkCandidates(m_modifier, m_moveSet.empty() ? m_modifier.Selection() : m_moveSet);
  // An unchanged list keeps its drawn state; a changed one makes the next tick of timer 2 repaint
  // the window.
  if (c != m_autoLinkCandidates) {
    m_autoLinkCandidates = c;
    m_candidatesDrawn = false;
  }
}

void CSchematicWnd::DropAutoLinks() {
  m_autoLinkProposals.clear();
  m_autoLinkCandidates.clear();
  // Timers 1 to 3 drive the automatic links. Timer 6, the hover pulse, shares m_linkTimer and must
  // keep running.
  if (m_linkTimer >= 1 && m_linkTimer <= 3) KillLinkTimer();
}

void CSchematicWnd::StartResizeDrag() {
  if (m_modifier.Selection().size() != 1) return;
  GridRect g = GridOf(m_modifier.Selection()[0].Get());
  m_resizeStart[0] = g.x;
  m_resizeStart[1] = g.y;
  m_resizeStart[2] = g.w;
  m_resizeStart[3] = g.h;
  m_resizing = true;
  if (m_wnd) m_wnd->SetCapture();
}

std::vector<CSchematicModifier::LinkCandidate> CSchematicWnd::LinkSelectedProposals() {
  return LinkSelectedCandidates(m_modifier);
}

// ---- Levels, bookmarks and the edit focus

bool CSchematicWnd::ShowParentLevel() {
  CSynth* s = Synth();
  CInstCustom* shown = m_modifier.ShownModule();
  CInstCustom* parent = shown ? shown->GetParent() : nullptr;
  if (!s || !parent) return false;
  // The level being left passes on its zoom and its view position, rounded to whole numbers.
  s->SetCurrentModule(parent, this, shown->GetZoom(), int(std::lround(shown->m_viewX)), int(std::lround(shown->m_viewY)));
  s->m_pCurrentModule = parent;
  m_modifier.ClearSelection();
  m_modifier.Select(shown);  // where the user came from
  return true;
}

// Unlike ShowParentLevel, this leaves nothing selected. Without an engine or a target it returns
// false and changes nothing.
bool CSchematicWnd::ShowModuleLevel(CInstCustom* target) {
  CSynth* s = Synth();
  if (!s || !target) return false;
  CInstCustom* shown = m_modifier.ShownModule();
  s->SetCurrentModule(target, this, shown ? shown->GetZoom() : 8.0f, shown ? int(std::lround(shown->m_viewX)) : 0,
                      shown ? int(std::lround(shown->m_viewY)) : 0);
  s->m_pCurrentModule = target;
  m_modifier.ClearSelection();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  m_modifier.SetViewOffset(ox, oy);
  return true;
}

void CSchematicWnd::StoreViewBookmark(int key) {
  CInstCustom* shown = m_modifier.ShownModule();
  // One key per module; the same key on the same module removes the bookmark.
  auto it = m_bookmarks.find(key);
  if (it != m_bookmarks.end()) {
    const bool same = it->second == shown;
    m_bookmarks.erase(it);
    if (same) return;
  }
  for (auto b = m_bookmarks.begin(); b != m_bookmarks.end(); ++b)
    if (b->second == shown) {
      // Erasing invalidates b, so the loop must end here; one entry per module is the most there
      // can be.
      m_bookmarks.erase(b);
      break;
    }
  if (shown) m_bookmarks[key] = shown;
}

// The module is in the engine's tree (a bookmark may name one an edit took out since).
static bool InTree(CInstCustom* m, CInstCustom* target) {
  if (!m) return false;
  // Only the pointer is compared and target is never read, so it may name a module that no longer
  // exists.
  if (m == target) return true;
  for (CInst* c : m->Contents().m_children)
    if (c && c->IsModule() && InTree(static_cast<CInstCustom*>(c), target)) return true;
  return false;
}

bool CSchematicWnd::RecallViewBookmark(int key) {
  auto it = m_bookmarks.find(key);
  if (it == m_bookmarks.end() || !Synth()) return false;
  CInstCustom* root = Synth()->m_pRootModule;
  if (!InTree(root, it->second)) {  // its module is gone: the bookmark with it
    m_bookmarks.erase(it);
    return false;
  }
  // The return module is held as a plain pointer too, so it gets the same check before it can
  // become the target.
  if (!InTree(root, m_returnModule)) m_returnModule = nullptr;
  CInstCustom* shown = m_modifier.ShownModule();
  CInstCustom* target = it->second;
  // Pressing the key again goes back: from A the key shows B and remembers A, a second press shows
  // A and remembers B.
  if (target == shown && m_returnModule) target = m_returnModule;
  m_returnModule = shown;
  return ShowModuleLevel(target);
}

void CSchematicWnd::StepEditFocus(CInst* current, bool back) {
  CInstCustom* m = m_modifier.ShownModule();
  if (!m_modifier.GetSynth() || !m) return;
  // The edit components of the level, left edge first (then top edge).
  std::vector<CInst*> edits;
  for (CInst* c : m->Contents().m_children)
    if (dynamic_cast<CInstEditBase*>(c)) edits.push_back(c);
  std::stable_sort(edits.begin(), edits.end(), [](CInst* a, CInst* b) {
    return a->GetGridX() != b->GetGridX() ? a->GetGridX() < b->GetGridX() : a->GetGridY() < b->GetGridY();
  });
  if (edits.empty()) return;
  CInst* start = current;
  if (!start)
    for (const InstRef& r : m_modifier.Selection())
      if (dynamic_cast<CInstEditBase*>(r.Get())) {
        start = r.Get();
        break;
      }
  CInst* target = nullptr;
  // With no edit focused yet, a selected edit component takes the focus itself instead of passing
  // it to its neighbour.
  if (!current && start) {
    target = start;
  } else {
    // Steps wrap around at both ends. A start that is null or not on this level leads to the first
    // edit, or to the last when going back.
    auto it = std::find(edits.begin(), edits.end(), start);
    if (it == edits.end()) target = back ? edits.back() : edits.front();
    else if (back) target = it == edits.begin() ? edits.back() : *(it - 1);
    else target = it + 1 == edits.end() ? edits.front() : *(it + 1);
  }
  // Stepping forward on a level with a single edit leads back to the same one, so there is only a
  // repaint.
  if (current && target == current && !back) {
    UpdateNow();
    return;
  }
  // A target that is already selected leaves the whole selection as it is, including other
  // selected items.
  if (!m_modifier.IsSelected(target)) {
    m_modifier.ClearSelection();
    m_modifier.Select(target);
  }
  if (!current) UpdateNow();
  target->UpdateEdit();
}

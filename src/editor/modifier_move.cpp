// The editing engine's moves, copies, detaching and the links it offers to make: automatic
// links to neighbours of dragged components and the links of "Link Selected"; the clones of
// an action for the synchronised copies of its module.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/linkrules.h"
#include "editor/modifier.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/msgbox.h"

using namespace qv;

namespace {

// A module with, at any depth, a component of a type the engine holds once (a copy would take
// the slot from the original) whose slot is taken.
bool HoldsTakenEngineOnce(CInstCustom* m, const CSchematicModifier& mod) {
  for (CInst* c : m->Contents().m_children) {
    if (!c) continue;
    if (c->IsModule()) {
      if (HoldsTakenEngineOnce(static_cast<CInstCustom*>(c), mod)) return true;
    } else if (mod.EngineSlotAvailability(int16_t(c->GetTypeId())) == 0) {
      return true;
    }
  }
  return false;
}

// Neighbours of `c` on one side in grid squares, nearest first: right neighbours start at or
// right of c's right edge, left neighbours end at or left of c's left edge, each less than
// `proximity` away with a vertical extent overlapping c's (touching edges count).
std::vector<CInst*> Neighbours(CInstCustom* m, CInst* c, bool right, int proximity) {
  std::vector<std::pair<PixelRect, CInst*>> found;
  const PixelRect r = InstRef(c).GetRectAtZoom(1.0f);
  for (CInst* o : m->Contents().m_children) {
    if (!o || o == c) continue;
    const PixelRect q = InstRef(o).GetRectAtZoom(1.0f);
    if (q.y > r.y + r.h || r.y > q.y + q.h) continue;
    const float gap = right ? q.x - (r.x + r.w) : r.x - (q.x + q.w);
    if (gap < 0 || gap >= float(proximity)) continue;
    found.emplace_back(q, o);
  }
  std::stable_sort(found.begin(), found.end(), [right](const auto& a, const auto& b) {
    if (a.first.x != b.first.x) return right ? a.first.x < b.first.x : a.first.x > b.first.x;
    return a.first.y < b.first.y;
  });
  std::vector<CInst*> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

}  // namespace

void CSchematicModifier::MoveItems(const std::vector<InstRef>& items, float dx, float dy) {
  if (items.empty()) return;
  const float z = GetZoom();
  const int gx = int(std::trunc(dx / z)), gy = int(std::trunc(dy / z));
  MoveItemsBySquares(items, gx, gy, z);
}

void CSchematicModifier::MoveItemsBySquares(const std::vector<InstRef>& items, int gx, int gy, float z) {
  if (items.empty() || (gx == 0 && gy == 0)) return;
  for (const InstRef& r : items) r.MoveBy(gx, gy, z);
  for (CLink* l : CollectInternalLinks(items))
    if (CBendPoints* bp = l ? l->GetBendPoints() : nullptr) bp->Offset(gx, gy);
  items[0].LayoutParent();
}

void CSchematicModifier::MoveComponents(const std::vector<InstRef>& list, float dx, float dy) {
  MoveItems(list, dx, dy);
}

void CSchematicModifier::MoveSelection(float dx, float dy, bool) {
  if (!m_selection.empty()) MoveItems(m_selection, dx, dy);
}

void CSchematicModifier::ResizeSelection(float dx, float dy) {
  if (m_selection.empty()) return;
  const float z = GetZoom();
  m_selection[0].ResizeBy(dx / z, dy / z);
}

void CSchematicModifier::DuplicateSelectionAndMove(int dx, int dy) {
  std::vector<InstRef> copies;
  for (const InstRef& r : m_selection) {
    // What the insertion rules refuse in the level is not copied (a second audio output of
    // the engine, a second help component of a module), nor a module holding a second one of
    // the engine's: the original keeps its slot.
    if (CInst* c = r.Get(); c && (GetTypeAvailability(int16_t(c->GetTypeId())) == 0 ||
                                  (r.IsModule() && HoldsTakenEngineOnce(r.AsModule(), *this))))
      continue;
    if (InstRef c = r.DuplicateIntoParent()) copies.push_back(c);
  }
  m_selection = copies;
  if (!m_selection.empty()) MoveItems(m_selection, float(dx), float(dy));
}

void CSchematicModifier::DetachItems(const std::vector<InstRef>& items) {
  if (items.empty()) return;
  RemoveItems(items);
  ClearSelection(true);
}

void CSchematicModifier::RemoveItems(const std::vector<InstRef>& list) {
  if (list.empty()) return;
  // Each level the items leave lays out its connectors once, after the last of them went.
  std::vector<CInstCustom*> levels;
  std::unordered_set<CInst*> gone;
  std::vector<const InstRef*> items;
  std::vector<CInst*> children;
  bool oneLevel = true;
  for (const InstRef& r : list) {
    CInst* c = r.Get();
    CInstCustom* p = c ? c->GetParent() : nullptr;
    if (!p) continue;
    items.push_back(&r);
    children.push_back(c);
    oneLevel = oneLevel && p == children.front()->GetParent();
  }
  // What the editor forgets of an item just before it leaves its level.
  auto forget = [&](size_t k) {
    const InstRef& r = *items[k];
    CInst* c = children[k];
    CInstCustom* p = c->GetParent();
    if (r.IsModule()) {
      RemoveBookmarksOf(r);
      // The return target goes with the module, also when it lies inside it: a later
      // recall would otherwise show a module that is no longer in the tree.
      for (CInst* p2 = m_returnModule.Get(); p2; p2 = p2->GetParent())
        if (p2 == c) {
          m_returnModule.Clear();
          break;
        }
    }
    gone.insert(c);
    if (m_pSynth && m_pSynth->m_pCurrentModule == c) m_pSynth->m_pCurrentModule = p;
    if (std::find(levels.begin(), levels.end(), p) == levels.end()) levels.push_back(p);
  };
  // Items of one level leave it together: its lists are gone through once, not per item.
  // Nothing is painted meanwhile: the link list drops the links taken out only at the end.
  if (oneLevel && !children.empty()) {
    struct NoPaint {
      CSynth* s;
      explicit NoPaint(CSynth* synth) : s(synth) {
        if (s) ++s->m_redrawSuspendCount;
      }
      ~NoPaint() {
        if (s) --s->m_redrawSuspendCount;
      }
    } noPaint(m_pSynth);
    children.front()->GetParent()->Contents().RemoveComponents(children, forget);
  } else {
    for (size_t k = 0; k < children.size(); ++k) {
      forget(k);
      children[k]->GetParent()->Contents().RemoveComponent(children[k]);
    }
  }
  m_selection.erase(std::remove_if(m_selection.begin(), m_selection.end(), [&](const InstRef& s) { return gone.count(s.Get()) > 0; }),
                    m_selection.end());
  // Each level lays out its connectors and takes its size again, as a load sizes it: a level
  // left with fewer borders shrinks to them (a level without a panel to its connectors).
  for (CInstCustom* p : levels) {
    p->LayoutConnectors();
    p->SetPanelSize(float(p->GetSymbolWidth() + 2), float(p->GetSymbolHeight()));
  }
}

void CSchematicModifier::ReinsertItems(const std::vector<InstRef>& list) {
  if (list.empty()) return;
  if (m_pSynth) {
    ++m_pSynth->m_redrawSuspendCount;
    LockEngine();
  }
  // Put back last first; items of one level together.
  std::vector<CInst*> children;
  bool oneLevel = true;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    CInst* c = it->Get();
    CInstCustom* p = c ? c->GetParent() : nullptr;
    if (!p) continue;
    children.push_back(c);
    oneLevel = oneLevel && p == children.front()->GetParent();
  }
  if (oneLevel && !children.empty()) {
    children.front()->GetParent()->Contents().InsertComponents(children);
  } else {
    for (CInst* c : children) c->GetParent()->Contents().InsertComponent(c);
  }
  list[0].LayoutParent();
  if (m_pSynth) {
    UnlockEngine();
    --m_pSynth->m_redrawSuspendCount;
  }
}

std::vector<CLink*> CSchematicModifier::GetLinksOf(const std::vector<InstRef>& items) const {
  std::vector<CLink*> out;
  std::unordered_set<CLink*> seen;
  auto add = [&](CLink* l) {
    if (l && seen.insert(l).second) out.push_back(l);
  };
  for (const InstRef& r : items) {
    CInst* c = r.Get();
    if (!c) continue;
    for (int i = 0; i < c->GetInputCount(); ++i)
      if (CInstInput* in = c->Input(i))
        for (CLink* l : in->Links()) add(l);
    for (int o = 0; o < c->GetOutputCount(); ++o)
      if (CInstOutput* out = c->Output(o))
        for (CLink* l : out->Links()) add(l);
  }
  return out;
}

std::vector<CLink*> CSchematicModifier::GetLevelLinks() const {
  CInstCustom* m = ShownModule();
  if (!m_pSynth || !m) return {};
  return std::vector<CLink*>(m->Contents().m_links.begin(), m->Contents().m_links.end());
}

std::vector<CSchematicModifier::LinkCandidate> CSchematicModifier::GetAutoLinkCandidates(
    const std::vector<InstRef>& items) const {
  std::vector<LinkCandidate> out;
  CInstCustom* m = ShownModule();
  if (!m) return out;
  const float z = GetZoom();
  const int proximity = GetAppSettings().autoLinkProximity;
  // One side of one item: the first pair (output side, input side) on the same row that is
  // not linked yet and that the link rules allow.
  auto search = [&](const InstRef& c, bool inputSide) {
    const bool has = inputSide ? c.GetInputCount() > 0 : c.GetOutputCount() > 0;
    if (!has) return;
    for (CInst* n : Neighbours(m, c.Get(), !inputSide, proximity)) {
      InstRef nb(n);
      const InstRef& outSide = inputSide ? nb : c;
      const InstRef& inSide = inputSide ? c : nb;
      if (outSide.GetOutputCount() == 0 || inSide.GetInputCount() == 0) continue;
      // The loops run over c's connectors first, then the neighbour's.
      const int cCount = inputSide ? c.GetInputCount() : c.GetOutputCount();
      const int nCount = inputSide ? nb.GetOutputCount() : nb.GetInputCount();
      for (int j = 0; j < cCount; ++j)
        for (int k = 0; k < nCount; ++k) {
          const int inIndex = inputSide ? j : k;
          const int outNumber = outSide.GetInputCount() + (inputSide ? k : j);
          if (outSide.GetConnectorRect(outNumber, z).y != inSide.GetConnectorRect(inIndex, z).y) continue;
          if (inSide.FindLinkFrom(inIndex, outSide, outNumber)) continue;
          if (!CanLink(outSide, outNumber, inSide, inIndex)) continue;
          out.push_back(LinkCandidate{outSide, outNumber, inSide, inIndex});
          return;
        }
    }
  };
  for (const InstRef& c : items) search(c, true);
  for (const InstRef& c : items) search(c, false);
  return out;
}

std::vector<CSchematicModifier::LinkCandidate> CSchematicModifier::GetLinkSelectedCandidates() const {
  std::vector<LinkCandidate> out;
  std::vector<InstRef> sorted = m_selection;
  std::stable_sort(sorted.begin(), sorted.end(), &CSchematicModifier::SelectionOrder);
  const size_t n = sorted.size();
  std::vector<PixelRect> R;
  for (const InstRef& r : sorted) R.push_back(r.GetRectAtZoom(1.0f));
  std::vector<std::pair<CInst*, int>> taken;
  auto propose = [&](size_t i, size_t j) {
    int o = 0, in = 0;
    if (!ProposeLink(sorted[i].Get(), sorted[j].Get(), taken, &o, &in)) return;
    taken.emplace_back(sorted[j].Get(), in);
    out.push_back(LinkCandidate{sorted[i], sorted[i].GetInputCount() + o, sorted[j], in});
  };
  for (size_t i = 0; i < n; ++i) {
    float column = 0;
    bool stop = false;
    for (size_t j = i + 1; j < n && !stop; ++j) {
      if (column == 0) {
        if (R[j].x > R[i].x + R[i].w) {
          propose(i, j);
          column = R[j].x;
        }
      } else if (R[j].x == column) {
        if (i + 1 < n && R[i + 1].x < R[i].x + R[i].w && R[i + 1].x + R[i + 1].w < R[j].x) stop = true;
        else propose(i, j);
      } else {
        stop = true;
      }
    }
  }
  return out;
}

std::vector<ModifierAction*> CSchematicModifier::CloneForCopies(ModifierAction* action, CInstCustom* acting) const {
  std::vector<ModifierAction*> out;
  if (!action || !acting || !m_pSynth || !m_pSynth->m_pRootModule) return out;
  const InstRef source(acting);
  std::vector<CInstCustom*> stack{m_pSynth->m_pRootModule};
  // Depth first, each module's components in order; the acting module is not searched.
  auto visit = [&](auto& self, CInstCustom* m) -> void {
    for (CInst* c : m->Contents().m_children) {
      if (!c || !c->IsModule() || c == acting) continue;
      auto* copy = static_cast<CInstCustom*>(c);
      if (source.SameSyncGroup(InstRef(copy)))
        if (ModifierAction* clone = action->CloneForCopy(acting, copy)) {
          if (clone->module.IsEmpty()) delete clone;  // the copy's structure differs: skipped
          else {
            clone->copyMark = true;
            out.push_back(clone);
          }
        }
      self(self, copy);
    }
  };
  visit(visit, m_pSynth->m_pRootModule);
  return out;
}

void CSchematicModifier::OnChangeEdit(int id) {
  CInstCustom* m = ShownModule();
  if (m)
    if (CInst* c = m->Contents().FindReserved16(QvWord(id))) {
      c->ReservedD();
      return;
    }
  char text[96];
  std::snprintf(text, sizeof text, "CSchematicModifier::OnChangeEdit> could not find wintctrl with id=%d", id);
  MessageBox(text);
}

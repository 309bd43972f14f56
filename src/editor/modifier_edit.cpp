// The editing engine's list operations used by the undoable actions.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/inst.h"
#include "core/synth.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "editor/linkrules.h"
#include "editor/modifier.h"
#include "modules/borders.h"
#include "modules/instcustom.h"

InstRef CSchematicModifier::MakeModule(const std::vector<InstRef>& items) {
  if (items.empty() || !items[0].Get()) return InstRef();
  CInstCustom* p = items[0].Get()->GetParent();
  if (!p) return InstRef();
  const float z = p->GetZoom();
  // The items' bounds in level pixels.
  float bx0 = 1e30f, by0 = 1e30f, bx1 = -1e30f, by1 = -1e30f;
  for (const InstRef& r : items) {
    const PixelRect q = r.GetRectAtZoom(z);
    bx0 = std::min(bx0, q.x);
    by0 = std::min(by0, q.y);
    bx1 = std::max(bx1, q.x + q.w);
    by1 = std::max(by1, q.y + q.h);
  }
  const float bw = bx1 - bx0, bh = by1 - by0;
  const int mx = int(bx0 + bw / 2 - 4 * z), my = int(by0 + bh / 2 - 1.5f * z);
  CInst* made = p->CreateChildAtPoint(std::max(0, mx), std::max(0, my), 1, z);
  if (!made || !made->IsModule()) return InstRef();
  auto* m = static_cast<CInstCustom*>(made);
  m->BeginFill();
  p->LayoutConnectors();
  // Copies paired with the items by position: a failed copy would pair links with the
  // wrong components, so the whole module is given up.
  std::vector<InstRef> copies;
  for (const InstRef& r : items) {
    CInst* c = r.Get() ? r.Get()->Duplicate(m) : nullptr;
    if (!c) {
      RemoveItems({InstRef(m)});
      InstRef(m).DeleteComponent();
      return InstRef();
    }
    copies.push_back(InstRef(c));
  }
  CopyInternalLinks(items, copies);
  std::unordered_map<CInst*, int> index;
  index.reserve(items.size());
  for (size_t k = 0; k < items.size(); ++k) index.emplace(items[k].Get(), int(k));  // the first entry of each
  auto indexOf = [&](CInst* c) {
    auto it = index.find(c);
    return it == index.end() ? -1 : int(it->second);
  };
  const int xin = int(std::max(bx0 - 32 * z, z)), xout = int(std::min(bx0 + bw + 16 * z, 100 * z));
  int kin = 0, kout = 0;
  const int nIn = m->GetInputCount(), nOut = m->GetOutputCount();
  for (CLink* l : CollectBoundaryLinks(items)) {
    CInstOutput* so = l->GetStart();
    CInstInput* ei = l->GetEnd();
    if (!so || !ei) continue;
    CInst* S = so->GetOwner();
    CInst* E = ei->GetOwner();
    const int s = S->GetInputCount() + so->GetIndex(), e = ei->GetIndex();
    const int ps = int(std::find(so->Links().begin(), so->Links().end(), l) - so->Links().begin());
    const int pe = int(std::find(ei->Links().begin(), ei->Links().end(), l) - ei->Links().begin());
    if (indexOf(S) < 0) {
      const int y = int(z * float(4 * (nIn + kin))) + int(4 * z);
      CInst* border = m->CreateChildAtPoint(xin, y, 138, z);
      if (!border) continue;
      // The module input this border stands for: past the rows of the level, borders
      // stand among the earlier ones, and the layout orders the inputs by place.
      int in = m->LayoutAddedBorder(true);
      if (auto* b = dynamic_cast<CInstAllIn*>(border); in < 0 && b) in = b->m_inIndex;
      if (in < 0) in = nIn + kin;
      CreateLinkBetween(InstRef(border), border->GetInputCount(), copies[size_t(indexOf(E))], e, true, -1, pe);
      // Quiet: the module's inputs are relinked by the caller once the items are out.
      CreateLinkBetween(InstRef(S), s, InstRef(m), in, false, -1, -1);
      ++kin;
    } else if (indexOf(E) < 0) {
      const int y = int(z * float(4 * (nOut + kout))) + int(4 * z);
      CInst* border = m->CreateChildAtPoint(xout, y, 139, z);
      if (!border) continue;
      int out = m->LayoutAddedBorder(false);
      if (auto* b = dynamic_cast<CInstAllOut*>(border); out < 0 && b) out = b->m_outIndex;
      if (out < 0) out = kout;
      const InstRef& copy = copies[size_t(indexOf(S))];
      CreateLinkBetween(copy, s, InstRef(border), 0, true, ps, -1);
      CreateLinkBetween(InstRef(m), m->GetInputCount() + out, InstRef(E), e, true, -1, -1);
      ++kout;
    }
  }
  m->SetPanelSize(float(m->GetSymbolWidth() + 2), 0.0f);
  return InstRef(m);
}

void CSchematicModifier::RelinkModuleInputs(const InstRef& module) {
  CInst* m = module.Get();
  if (!m) return;
  for (int i = 0; i < m->GetInputCount(); ++i) {
    CInstInput* in = m->Input(i);
    if (!in || in->Links().empty()) continue;
    // As a link made with relinking, less the trigger (the module only regroups what was
    // there): the first relink adopts the generic input's type, the second passes it on.
    in->ReLink(false);
    for (CLink* l : std::vector<CLink*>(in->Links()))
      if (l->GetStart()) l->GetStart()->TypeChanged();
    in->ReLink(false);
  }
}

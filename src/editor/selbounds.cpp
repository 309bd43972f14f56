/*
 * Grows one box around the selected items and, on request, the links on their inputs and outputs,
 * with everything brought to the modifier's zoom.
 */
#include "editor/selbounds.h"

#include <algorithm>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "editor/modifier.h"

namespace {
// Starts inside out, so the first point sets all four sides, and x1 < x0 means that nothing was
// added.
struct Box {
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  void Add(float x, float y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
};

void AddLink(Box& b, CLink* l, float z) {
  if (!l || !l->GetStart() || !l->GetEnd()) return;
  float x = 0, y = 0;
  CInst* s = l->GetStart()->GetOwner();
  // Connector numbers run through the inputs first: with 3 inputs, output 1 is connector 4.
  InstRef(s).GetConnectorCentre(s->GetInputCount() + l->GetStart()->GetIndex(), z, &x, &y);
  b.Add(x, y);
  InstRef(l->GetEnd()->GetOwner()).GetConnectorCentre(l->GetEnd()->GetIndex(), z, &x, &y);
  b.Add(x, y);
  if (CBendPoints* bp = l->GetBendPoints())
    for (int i = 0; i < bp->GetCount(); ++i) b.Add(float(bp->GetX(i)) * z, float(bp->GetY(i)) * z);
}
}  // namespace

bool SelectedItemsBox(CSchematicModifier& m, bool links, PixelRect* out) {
  const float z = m.GetZoom();
  Box b;
  for (const InstRef& r : m.Selection()) {
    CInst* c = r.Get();
    if (!c) continue;
    const PixelRect q = r.GetRectAtZoom(z);
    b.Add(q.x, q.y);
    b.Add(q.x + q.w, q.y + q.h);
    if (!links) continue;
    for (int i = 0; i < c->GetInputCount(); ++i)
      if (CInstInput* in = c->Input(i))
        for (CLink* l : in->Links()) AddLink(b, l, z);
    // A link between two selected items is added twice, which leaves the box the same.
    for (int i = 0; i < c->GetOutputCount(); ++i)
      if (CInstOutput* o = c->Output(i))
        for (CLink* l : o->Links()) AddLink(b, l, z);
  }
  // Nothing selected, or only empty references: out is left untouched.
  if (b.x1 < b.x0) return false;
  *out = PixelRect{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
  return true;
}

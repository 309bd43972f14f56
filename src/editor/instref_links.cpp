// Link operations on a component reference: creating, detaching, reattaching and moving the
// links of its inputs, as the undoable link actions use them.
#include <algorithm>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "editor/instref.h"
#include "editor/linkrules.h"
#include "modules/instcustom.h"

// Edits the links at a component's inputs for the undoable link actions. Inputs are addressed by
// index on this component, outputs by a connector number that counts the inputs first. Detaching
// deactivates a link but hands back its pointer, which ReattachLink later activates again. The
// moves keep the same link object, change its place or its end, and then call ReLink on the inputs
// involved.
CLink* InstRef::CreateLink(int outputNumber, const InstRef& end, int inputIndex, bool relink, int outPos,
                           int inPos) const {
  return CreateLinkBetween(*this, outputNumber, end, inputIndex, relink, outPos, inPos);
}

// Links are kept in order, so with three links this answers GetLink(2).
CLink* InstRef::GetLastInLink(int i) const {
  CInstInput* in = m_pInst ? m_pInst->Input(i) : nullptr;
  if (!in || in->GetLinkCount() == 0) return nullptr;
  return in->GetLink(in->GetLinkCount() - 1);
}

CLink* InstRef::DetachLastInLink(int i) const {
  CLink* l = GetLastInLink(i);
  if (l) l->Deactivate(true);
  return l;
}

CLink* InstRef::FindLinkFrom(int i, const InstRef& start, int outputNumber) const {
  CInstInput* in = m_pInst ? m_pInst->Input(i) : nullptr;
  if (!in || !start.Get()) return nullptr;
  // Turns the connector number into an output index: with 2 inputs on the start component, number
  // 3 is output 1.
  const int out = outputNumber - start.Get()->GetInputCount();
  for (CLink* l : in->Links())
    if (l->GetStart() && l->GetStart()->GetOwner() == start.Get() && l->GetStart()->GetIndex() == out) return l;
  return nullptr;
}

CLink* InstRef::DetachLinkFrom(int i, const InstRef& start, int outputNumber) const {
  CLink* l = FindLinkFrom(i, start, outputNumber);
  if (l) l->Deactivate(true);
  return l;
}

void InstRef::ReattachLink(CLink* link) {
  if (link) link->Activate();
}

static void TellTypes(CLink* l) {
  if (!l) return;
  if (l->GetEnd()) l->GetEnd()->ReLink();
  if (l->GetStart()) l->GetStart()->TypeChanged();
}

bool InstRef::MoveLastInLink(int a, const InstRef& other, int b) const {
  if (!m_pInst || !other.Get()) return false;
  // Dropping a link back on its own input changes nothing and counts as a failure.
  if (m_pInst == other.Get() && a == b) return false;
  CInstInput* from = m_pInst->Input(a);
  CInstInput* to = other.Get()->Input(b);
  if (!from || !to || from->GetLinkCount() == 0) return false;
  CLink* l = from->GetLink(from->GetLinkCount() - 1);
  // The link is listed in the contents of the module around its input end, so it leaves this
  // parent's list and joins the other parent's after SetEnd.
  CInstCustom* p = m_pInst->GetParent();
  if (p) p->Contents().RemoveLink(l);
  from->RemoveLink(l);
  l->SetEnd(to);
  if (CInstCustom* q = other.Get()->GetParent()) q->Contents().AddLink(l);
  // Both inputs relink only once the link has its new end and list; the source output hears of it
  // last.
  from->ReLink();
  to->ReLink();
  if (l->GetStart()) l->GetStart()->TypeChanged();
  return true;
}

bool InstRef::MoveInLinkPos(int i, int from, int to) const {
  CInstInput* in = m_pInst ? m_pInst->Input(i) : nullptr;
  if (!in || !in->MoveLink(from, to)) return false;
  in->ReLink();
  return true;
}

void InstRef::SetConnectorType(int number, int type) const {
  if (!m_pInst || number < 0) return;
  const int n = m_pInst->GetInputCount();
  if (number < n) m_pInst->SetInputType(number, type);
  else if (number < n + m_pInst->GetOutputCount()) m_pInst->SetOutputType(number - n, type);
  (void)TellTypes;
}

/*
 * Forwards the calls of a View chain between the first input and the first output, so that the
 * component sits in the chain without changing it: R2L calls go on to Input(0), L2R calls to
 * Output(0). A missing end makes a call do nothing or give a neutral answer. Beside this,
 * RequestRedraw and OnTick share m_redrawPending to decide whether DoRedraw runs at once, at the
 * next tick or not at all.
 */
#include "core/drawredraw.h"

#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"

void CInstDrawRedraw::R2L_AttachView(int changeId, CLink* link, int) {
  m_attachedView = link;
  if (CInstInput* in = Input(0)) in->AttachView(changeId);
}

void CInstDrawRedraw::R2L_DetachView(int changeId, int) {
  m_attachedView = nullptr;
  if (CInstInput* in = Input(0)) in->DetachView(changeId);
}

void CInstDrawRedraw::R2L_Redraw(QvWord arg, int) {
  if (CInstInput* in = Input(0)) in->Redraw(arg);
}

void CInstDrawRedraw::R2L_RedrawArea(QvWord arg, float* area, int) {
  if (CInstInput* in = Input(0)) in->RedrawArea(arg, area);
}

void CInstDrawRedraw::L2R_GetGuiInsts(int changeId, CInstList* list, int) {
  if (CInstOutput* o = Output(0)) o->GetGuiInsts(changeId, list);
}

void CInstDrawRedraw::L2R_Mouse(int changeId, CMouseMsg* msg, int) {
  if (CInstOutput* o = Output(0)) o->MouseEvent2(changeId, msg);
}

void CInstDrawRedraw::L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, int, CInst* drawState,
                               const float* clip) {
  if (CInstOutput* o = Output(0)) o->Draw(changeId, g, ox, oy, zoom, drawState, clip);
}

bool CInstDrawRedraw::L2R_HitTest(QvWord flag, int changeId, float x, float y, int) {
  CInstOutput* o = Output(0);
  return o ? o->MouseEvent(flag, changeId, x, y) : false;
}

bool CInstDrawRedraw::R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int) {
  CInstInput* in = Input(0);
  return in ? in->GetWndArea(changeId, x, y, w, h) : false;
}

void CInstDrawRedraw::L2R_GetWirelessOuts(int changeId, CInstList* list, int) {
  if (CInstOutput* o = Output(0)) o->GetWirelessOuts(changeId, list);
}

// With no output the answer is -1, as 0 could be taken for a cursor number.
int CInstDrawRedraw::L2R_GetMouseCursor(int changeId, int, float x, float y) {
  CInstOutput* o = Output(0);
  return o ? o->GetMouseCursor(changeId, x, y) : -1;
}

float* CInstDrawRedraw::R2L_GetViewArea(QvWord arg, int) { return m_viewArea.Get(Input(0), arg); }

void CInstDrawRedraw::L2R_ViewAreaChanged(QvWord arg, int) {
  if (CInstOutput* o = Output(0)) o->ViewAreaChanged(arg);
}

void CInstDrawRedraw::RequestRedraw() {
  CSynth* s = GetSynth();
  // Suspension also cancels a redraw deferred earlier, so nothing is made up for when it ends.
  if (!s || s->m_redrawSuspendCount.load() != 0) {
    m_redrawPending = false;
    return;
  }
  if (CSynth::IsMidiDelivery()) {
    // Only the first request of a delivery wakes the timer; three requests before a tick give one
    // DoRedraw.
    if (!m_redrawPending) {
      m_redrawPending = true;
      Wake();  // the shared timer may be resting
    }
    return;
  }
  m_redrawPending = false;
  DoRedraw();
}

void CInstDrawRedraw::OnTick() {
  if (m_redrawPending) {
    CSynth* s = GetSynth();
    // The suspend count is read again because it can have risen since the request; the waiting
    // redraw is then dropped, not kept for a later tick.
    if (s && s->m_redrawSuspendCount.load() == 0) DoRedraw();
  }
  m_redrawPending = false;
}

// Base of the Redraw components: a ticker on the View chain that passes every View-chain
// operation through as a drawing primitive does, and merges redraw requests made while values
// arrive from outside the GUI (MIDI delivery, host automation) into one redraw at the next
// tick. Requests while the engine's redraws are suspended are dropped.
#pragma once
#include "core/drawbase.h"
#include "core/ticker100.h"

class CInstDrawRedraw : public CInstTicker100 {
 public:
  using CInstTicker100::CInstTicker100;

  void R2L_AttachView(int changeId, CLink* link, int out) override;
  void R2L_DetachView(int changeId, int out) override;
  void R2L_Redraw(QvWord arg, int out) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  void L2R_GetGuiInsts(int changeId, CInstList* list, int in) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  bool R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) override;
  void L2R_GetWirelessOuts(int changeId, CInstList* list, int in) override;
  int L2R_GetMouseCursor(int changeId, int in, float x, float y) override;
  float* R2L_GetViewArea(QvWord arg, int out) override;
  void L2R_ViewAreaChanged(QvWord arg, int in) override;
  void OnTick() override;
  // Ticks are needed only while a deferred redraw waits.
  bool WantsTicks() override { return m_redrawPending; }

  // Performs the redraw (empty here; the Redraw components redraw and take the GUI lock).
  virtual void DoRedraw() {}
  // Redraws now, or at the next tick while outside values are delivered, or never while the
  // engine's redraws are suspended.
  virtual void RequestRedraw();

  bool m_redrawPending = false;
  // The link through which the view was last attached (null after R2L_DetachView).
  CLink* m_attachedView = nullptr;

 private:
  ViewAreaMemo m_viewArea;
};

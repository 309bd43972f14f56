// The slider and the envelope editor: stream components that carry their own control
// surface inside their symbol. The user drags handles (CDragShapeFRRect) with the mouse; the
// setting reaches each voice lane when the lane's data is initialised. Both emit a short
// assembly text: the slider a constant stream, the envelope editor an ADSR that steps every
// fourth sample.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/drawbase.h"
#include "core/dynbase.h"

// What the two controls share: the drawing area, the handles and the drag protocol.
class CInstGuiDragControl : public CInstDynBase2 {
 public:
  CInstGuiDragControl(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y, float width, float height);
  ~CInstGuiDragControl() override;

  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  bool PanelHitTest(float x, float y) override;
  bool HasPanel() override { return true; }
  void SetPanelSize(float width, float height) override;
  // (unused, unused, unused)
  void PanelDragEnd(QvWord, QvWord, QvWord) override;
  // (unused, pixel x, pixel y, qv::Graphics*): window pixels of the shown module's window.
  void PanelDragMove(QvWord, QvWord px, QvWord py, QvWord g) override;
  // (origin x, origin y, qv::Graphics*, zoom as float bits): paints the drawing area.
  void PanelDragPaint(QvWord ox, QvWord oy, QvWord g, QvWord zoomBits) override;

  // Typed forms of the drag operations.
  void DragMove(float px, float py, qv::Graphics* g);
  void DragPaint(float ox, float oy, qv::Graphics* g, float zoom);
  static QvWord ZoomBits(float zoom);

  // The handle under a point in grid squares relative to the drawing area; null when none.
  CDragShapeFRRect* HandleAt(float x, float y);
  // Starts a drag on a left press over a handle (point relative to the component).
  bool StartDrag(CMouseMsg* ev);
  // The message's pixel point in window pixels of the shown module.
  void WindowPoint(const CMouseMsg* ev, float& px, float& py);

  float m_width;   // W, grid squares
  float m_height;  // H
  void* m_pWindow = nullptr;  // never set for these two classes
  std::vector<std::unique_ptr<CDragShapeFRRect>> m_handles;
  CDragShapeFRRect* m_pCurrent = nullptr;

 protected:
  // Called after a handle moved (before the repaint).
  virtual void AfterMove() {}
  // The curve of step 4 of the painting, in pixels of a surface whose drawing area starts at
  // (x0, y0).
  virtual void DrawCurve(qv::Graphics* g, float x0, float y0, float zoom) {}
  virtual bool DrawsSymbol() const { return false; }
  void DrawFrame(qv::Graphics* g, float x, float y, float zoom);
  void PlaceOutputs();
  // Finite and within 0..1 (NaN gives 0).
  static float Clamp01(float v);
  // A float lane of the own code object's variable; null when it is not there.
  float* LaneVariable(CSoundProcess* process, const char* name, int lane);
  // Draws the frame, handles and curve of the drawing area (steps 2 to 4) at (x0, y0).
  void PaintArea(qv::Graphics* g, float x0, float y0, float zoom, bool passDraw, int changeId, float ox, float oy);
};

class CInstGuiSlider : public CInstGuiDragControl {
 public:
  CInstGuiSlider(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  std::string GetTypeName() override { return "Slider"; }
  std::string GetHelpText() override { return "A horizontal slider that sets a poly stream value from 0 to 1"; }
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void OnPanelEvent(CMouseMsg* ev) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void InitLaneHook(int passId, CSoundProcess* process, int lane, QvWord extra) override;
  void FreeSharedTables() override;

  float m_value = 0.5f;

 protected:
  void DrawCurve(qv::Graphics* g, float x0, float y0, float zoom) override;
};

class CInstGuiADSR2 : public CInstGuiDragControl {
 public:
  CInstGuiADSR2(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y);
  std::string GetTypeName() override { return "ADSR Ctrl"; }
  std::string GetHelpText() override {
    return "An envelope (attack, decay, sustain, release) set by dragging its handles";
  }
  void OnPanelEvent(CMouseMsg* ev) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void InitLaneHook(int passId, CSoundProcess* process, int lane, QvWord extra) override;
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  void FreeSharedTables() override;

  // Lengths in samples of a time setting v (0..1): 1 to 400001.
  static int SampleLength(float v);
  // The integer form of a time setting: 1 to 100001.
  static int32_t IntLength(float v);
  // The handle positions from A, D, S, R.
  void PlaceHandles();
  // The code text of the per-sample routine.
  static std::string CodeText();

  float m_attack = 0.5f, m_decay = 0.5f, m_release = 0.5f, m_sustain = 0.5f;
  float m_sustainWidth = 1.0f;
  float m_p1 = 0.125f, m_p2 = 0.25f, m_p3 = 0.5f, m_p4 = 0.625f;
  float m_levelY = 0.5f;  // the sustain handle's vertical place, 1 - S

 protected:
  void AfterMove() override;
  void DrawCurve(qv::Graphics* g, float x0, float y0, float zoom) override;
  bool DrawsSymbol() const override { return true; }
};

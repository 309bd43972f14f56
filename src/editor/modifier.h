// The editing engine of a schematic window: the engine it edits, the selection, the
// run-mode test, hit testing of the shown module and the drawing of the level's ground.
// The editor adds its editing operations on top of these.
#pragma once
#include <vector>

#include "editor/instref.h"
#include "platform/draw/graphics.h"

class CSynth;
class CInstCustom;
class CSchematicWnd;

class CSchematicModifier {
 public:
  explicit CSchematicModifier(CSchematicWnd* owner) : m_pOwner(owner) {}
  void SetSynth(CSynth* s) { m_pSynth = s; }
  CSynth* GetSynth() const { return m_pSynth; }
  CSchematicWnd* Owner() const { return m_pOwner; }
  // The module level shown: the engine's current module.
  CInstCustom* ShownModule() const;
  // Run mode: an engine is attached and the process runs exported.
  bool IsRunMode() const;
  // Pixels per grid square of the shown module (8 without one).
  float GetZoom() const;
  void GetViewOffset(float* x, float* y) const;
  void SetViewOffset(float x, float y);
  // The item under a schematic point (shown module's pixels): selected items from the last
  // selected, then the shown module's components from the last; in run mode only modules.
  InstRef HitTestComponent(int sx, int sy, bool ctrl) const;

  // Link rules: Shift and Ctrl held together allow every link.
  bool CanLink(const InstRef& out, int outConnector, const InstRef& in, int inIndex) const;

  // Selection.
  std::vector<InstRef>& Selection() { return m_selection; }
  bool IsSelected(CInst* c) const;
  void Select(CInst* c);
  void ClearSelection() { m_selection.clear(); }

  // Ends every front-panel mouse capture the engine holds: the capture marks of the links of
  // each holder's first input are cleared with a new change id, the list emptied.
  void ReleasePanelCaptures();

  // Ground of the level: grid paper over a window rectangle for a view origin; the level
  // in a window rectangle at the current view; the whole work area from origin (0, 0).
  void DrawGrid(qv::Graphics* g, float x, float y, float w, float h, float ox, float oy) const;
  void DrawLevel(qv::Graphics* g, const qv::RectF& rect, bool contents, bool whiteBackground) const;
  void DrawWholeLevel(qv::Graphics* g, bool noSelection) const;

 private:
  CSchematicWnd* m_pOwner;
  CSynth* m_pSynth = nullptr;
  std::vector<InstRef> m_selection;
};

// Components that open a sub-view in a front-panel view chain: the GUI Object (146) and
// the module's panel components, Module GUI (16) and Module Properties (400).
#pragma once
#include <string>

#include "core/inst.h"

class CInstGuiObject : public CInst {
 public:
  CInstGuiObject(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);

  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  bool PanelContains(float x, float y) override;
  void R2L_AttachView(int changeId, CLink* link, int out) override;
  void R2L_DetachView(int changeId, int out) override;
  float R2L_GetFloat(int changeId, int out) override;
  void R2L_Redraw(QvWord arg, int out) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  void L2R_GetGuiInsts(int changeId, CInstList* list, int in) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  std::string GetTypeName() override { return "GUI Object"; }
  bool R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) override;
  void L2R_GetWirelessOuts(int changeId, CInstList* list, int in) override;
  int L2R_GetMouseCursor(int changeId, int in, float x, float y) override;
  float* R2L_GetViewArea(QvWord arg, int out) override;

  // The rectangle in the parent view (origin, and the size of the area on input 1).
  virtual void GetBounds(float& x, float& y, float& w, float& h);
  virtual void MoveViewBy(float dx, float dy);
  // True when the border of the panel is hidden (Module GUI input 3); false here.
  virtual bool IsBorderHidden() { return false; }

  CLink* m_pCaptureLink = nullptr;
  int m_handledId = -1;
  float m_originX = 0.0f, m_originY = 0.0f;
  int32_t m_symbolWidth = 6, m_symbolHeight = 3;
  float m_areaX = 1.0f, m_areaY = 1.0f, m_areaW = 2.0f, m_areaH = 1.0f;
  uint8_t m_flags = 15;
  uint8_t m_enabled = 1;
  float m_viewRect[4] = {0, 0, 0, 0};
};

// The Module GUI component: gives its module a front panel.
class CInstModStart : public CInstGuiObject {
 public:
  CInstModStart(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y, bool registerWithModule = true);
  ~CInstModStart() override;
  virtual bool IsProperties() { return false; }

  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  float R2L_GetFloat(int changeId, int out) override;
  void R2L_Redraw(QvWord arg, int out) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  // The area goes up the View input and, for the module's panel in the shown level, to the
  // engine's view on the module's symbol.
  void RedrawPanelArea(QvWord arg, float* area, int out);
  // A panel shown on its module's symbol (the module's parent is the shown module, or the
  // module is the pressed-panel module) maps its grid squares to window pixels.
  bool R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  void OnPanelEvent(CMouseMsg* msg) override;
  // Told of every redraw request that reaches a panel component (area null: the whole
  // view); tools and tests list them with it. Null by default.
  static inline void (*s_redrawObserver)(CInstModStart* panel, const float* area) = nullptr;
  void Detach() override;
  void Reattach() override;
  std::string GetTypeName() override { return "Module GUI"; }
  std::string GetHelpText() override {
    return "Place one of these inside a module and connect GUI components to create a front panel";
  }
  void GetBounds(float& x, float& y, float& w, float& h) override;
  void MoveViewBy(float dx, float dy) override;
  bool IsBorderHidden() override { return !IsInput3Off(); }

  // True when the border is shown: a Module Properties component, fewer than four inputs,
  // or input 3 pulling false.
  bool IsInput3Off();
  void ClampArea(bool border);
  void UpdateLayout();
  void SetArea(float x, float y, float w, float h, bool send);
  void ResizeArea(float w, float h);
  bool IsViewUnlinked();
  // The panel on the module's symbol at area position (x, y) in grid squares: through the
  // cached panel image when useImage is set, else drawn directly.
  void DrawOnSymbol(float x, float y, qv::Graphics* g, float z, CInst* drawState, const float* clip, bool useImage);
  // Draws the panel into a new panel image (not while the engine freezes the images).
  // The panel's picture at the zoom, or the part (partX, partY, partW, partH) of it in its
  // pixels when partW and partH are positive.
  void RenderPanelImage(float z, CInst* drawState, const float* clip, int partX = 0, int partY = 0, int partW = 0,
                        int partH = 0, float pixelRatio = 1.0f);
  void FreePanelImage();

  uint8_t m_mouseMoveDefault = 0;
  qv::Bitmap* m_pPanelImage = nullptr;
  // The picture last drawn on the symbol held no transparent pixel (what lies under it there
  // does not show).
  bool m_pictureOpaque = false;

 protected:
  void Announce();
  int MouseInputIndex() { return IsProperties() ? 3 : 4; }
};

// The Module Properties component: gives its module a properties panel.
class CInstModStartProps : public CInstModStart {
 public:
  CInstModStartProps(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  bool IsProperties() override { return true; }
  std::string GetTypeName() override { return "Module Properties GUI"; }
  std::string GetHelpText() override {
    return "Place one of these inside a module and connect GUI components to create a properties panel";
  }
};

// "To Child MGUIs": draws the front panels of the sub-modules inside the module's panel.
class CInstViewChildren : public CInst {
 public:
  CInstViewChildren(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstViewChildren() override;
  void L2R_GetGuiInsts(int changeId, CInstList* list, int in) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  void Detach() override;
  void Reattach() override;
  std::string GetTypeName() override { return "To Child MGUIs"; }
  std::string GetHelpText() override;
  // Empties the collected list (after edits), so that the next pass collects again.
  void ForgetList() { m_list.clear(); }
  CInstList m_list;

 private:
  void Collect();
};

// "Tooltip Help": the help text of the module it sits in.
class CInstMHelp : public CInst {
 public:
  using CInst::CInst;
  std::string GetText();
  bool WantsLinkChangeTrigger(int) override { return false; }
  std::string GetTypeName() override { return "Tooltip Help"; }
  std::string GetHelpText() override;
};

// The first From Parent MGUI components of the sub-modules' panels, collected into `out`.
void CollectChildViewSources(CInstCustom* module, CInstList& out);
// The module's registered To Child MGUIs component when it is reachable from the View
// output of the panel component, else none.
CInst* FindAttachedViewChildren(CInstModStart* panel);

// The schematic window: the child window in which the running schematic is seen. It shows
// the engine's current module level, paints it through an off-screen picture, routes the
// mouse to the front panels of the shown module and passes every key to the engine. The
// application view owns it, binds it to the engine and shows it after loading.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/synth.h"
#include "editor/instref.h"
#include "editor/labeledit.h"
#include "editor/modifier.h"
#include "editor/offscreen.h"
#include "editor/paneleditor.h"
#include "editor/tooltip.h"
#include "platform/window.h"

class CSchematicWnd : public qv::WindowHandler, public IEngineView {
 public:
  CSchematicWnd();
  ~CSchematicWnd() override;
  CSchematicWnd(const CSchematicWnd&) = delete;
  CSchematicWnd& operator=(const CSchematicWnd&) = delete;

  // Creates the window as a visible child of `parent` (control id 1): timer 100 (20 ms).
  bool Create(qv::Window* parent);
  void Destroy();
  qv::Window* Wnd() const { return m_wnd.get(); }
  CSchematicModifier& Modifier() { return m_modifier; }
  CSynth* Synth() const { return m_modifier.GetSynth(); }

  // Editing permissions (the view clears both after loading in the program).
  bool CanEdit() const;
  bool CanEditPanel() const;
  void SetEditPermissions(bool edit, bool panel) {
    m_editPermission = edit;
    m_panelEditPermission = panel;
  }
  bool IsIdle() const;

  // The owner: notices (WM_NOTIFY with id 1 and a 32-bit code) and right presses no panel
  // took, in the owner's client coordinates.
  std::function<void(int code)> m_notifyOwner;
  std::function<void(unsigned flags, int x, int y)> m_ownerRButtonDown;
  // Called at each paint (the program's start-up trace).
  std::function<void()> m_onPaint;
  void NotifyParent(int code) {
    if (m_notifyOwner) m_notifyOwner(code);
  }

  // ---- Edits: every change to the schematic runs through here (takes ownership). The
  // owner is told 0 before and 1 after the action.
  void DoAction(class ModifierAction* action);
  // The undo stack and the runner's undo and redo of the last group (action and replicas):
  // the classes taken back or redone, in that order; empty when there was none.
  class UndoStack& Undo();
  std::vector<class ModifierAction*> UndoLast();
  std::vector<class ModifierAction*> RedoLast();
  // The connector-type chooser's choice and the name editor's end, as undoable actions.
  void ChangeConnectorType(const InstRef& component, int connector, int type);
  void OnLabelEditEnd(const InstRef& component, const std::string& text);
  // The caption editor over a component of the shown level (false when no box can be shown;
  // the edited component is kept either way) and its end: a changed text renames the
  // component; after Tab the next component (Shift: the previous) is edited.
  bool BeginLabelEdit(const InstRef& component);
  void OnLabelEditEnd(const std::string& text, bool tab, bool clickedOutside);
  CLabelEdit& LabelEdit() { return m_labelEdit; }
  InstRef m_labelComponent;

  // ---- Front-panel editing of a selected module's panel (gestures on its panel; each
  // answers true when it took the event).
  FrontPanelEditor& PanelEditor() { return m_panelEditor; }
  bool PanelPress(unsigned flags, int x, int y);
  bool PanelMove(unsigned flags, int x, int y);
  bool PanelRelease(unsigned flags, int x, int y);
  bool PanelRightPress(unsigned flags, int x, int y);
  bool PanelArrowKey(int vk);
  // The wireless-panel ordering commands 32880-32883 on the last right-clicked panel.
  void PanelCommand(int id);
  // A right press on a template or generic stream connector of an editable level opens the
  // connector-type chooser at that point; true when it opened.
  bool ConnectorTypePress(int x, int y);
  // The overlays of the edited panel and of every other selected module's panel.
  void DrawPanelOverlays(qv::Graphics* g);
  PanelGesture m_panelGesture;

  // ---- Painting
  // The whole window picture into a target of the client size.
  void Render(qv::Graphics* target, const qv::Rect* clip);
  void RepaintAll();
  void PaintRect(const qv::Rect& r);
  // The view's zoom and offset handed to the engine.
  void ApplyCurrentView();
  // Client size used when rendering without a window (tools).
  void SetClientSize(int w, int h);
  void ClientSize(int* w, int* h) const {
    *w = m_clientW;
    *h = m_clientH;
  }
  // Schematic point (shown module's pixels) of a window point.
  void ToSchematic(int x, int y, int* sx, int* sy) const;

  // ---- IEngineView
  bool IsVisible() const override;
  void RedrawItem(CInst* component) override;
  void RedrawItemRect(int left, int top, int right, int bottom) override;
  void UpdateNow() override;
  void RedrawNavigator(bool always) override { m_modifier.RedrawNavigator(always); }
  void CaptureMouse() override;

  // ---- Window events
  void OnPaint(const qv::Rect& rect) override;
  void OnSize(int w, int h) override;
  void OnLButtonDown(unsigned flags, int x, int y) override;
  void OnLButtonUp(unsigned flags, int x, int y) override;
  void OnLButtonDblClk(unsigned flags, int x, int y) override;
  void OnRButtonDown(unsigned flags, int x, int y) override;
  void OnRButtonUp(unsigned flags, int x, int y) override;
  void OnRButtonDblClk(unsigned flags, int x, int y) override;
  void OnMButtonDown(unsigned flags, int x, int y) override;
  void OnMouseMove(unsigned flags, int x, int y) override;
  void OnKeyDown(int vk, int repeat, unsigned keyFlags) override;
  void OnKeyUp(int vk, int repeat, unsigned keyFlags) override;
  void OnSetFocus() override;
  void OnKillFocus() override;
  void OnMouseLeave() override;

  // Interaction state (the input handlers own their changes).
  bool m_bBuffersStale = false;
  bool m_bForcePaint = false;
  bool m_leftDown = false;
  bool m_rubberBand = false, m_moving = false, m_linkDrag = false, m_resizing = false, m_linkPointDrag = false;
  bool m_panelDrag = false, m_keyNudge = false, m_panArmed = false;
  bool m_panelCapture = false;  // a front-panel item holds the mouse
  bool m_menuShown = false;
  bool m_swallowNextPress = false;
  bool m_swallowDblClk = false;
  bool m_buttonPressPending = true;
  bool m_hoverLink = false;
  bool m_repaintPending = false;
  bool m_whiteBackground = false;
  bool m_itemRedrawOff = false;
  int m_hoveredButton = -1;
  int m_pressPoint[2] = {0, 0}, m_lastPoint[2] = {0, 0}, m_prevPoint[2] = {0, 0};
  InstRef m_captureItem;
  bool m_captureSet = false;
  InstRef m_hoverPanelItem;
  InstRef m_hoverItem;  // the component under the mouse
  bool m_hoverSet = false;
  std::vector<InstRef> m_moveSet;

 private:
  // The Graphics on the window's picture for one call (immediate feedback of items).
  std::unique_ptr<qv::Graphics> ClientGraphics();
  void ChooseCursor(unsigned flags, int x, int y);

  std::unique_ptr<qv::Window> m_wnd;
  CSchematicModifier m_modifier;
  OffscreenBuffer m_screenBuffer;
  OffscreenBuffer m_levelBuffer;
  bool m_editPermission = true;
  bool m_panelEditPermission = true;
  int m_clientW = 0, m_clientH = 0;
  uint32_t m_refreshTimer = 0;
  std::unique_ptr<class UndoStack> m_undoStack;
  FrontPanelEditor m_panelEditor;
  CLabelEdit m_labelEdit{this};

 public:
  // The tip of the item under the mouse (relayed every mouse message).
  WindowTip m_tip;
  void ShowItemTip(const InstRef& item);
  // The host's toolbox (none in this program): attach both ends; "Add to Toolbox" hands it
  // the selected modules.
  void SetToolbox(class Toolbox* toolbox);
  class Toolbox* GetToolbox() const { return m_toolbox; }
  void AddSelectionToToolbox(int screenX, int screenY);

 private:
  class Toolbox* m_toolbox = nullptr;
};

// The editing engine of a schematic window: the engine it edits, the selection, the
// run-mode test, hit testing of the shown module and the drawing of the level's ground.
// The editor adds its editing operations on top of these.
#pragma once
#include <string>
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

  // Item information (the tooltip of the item under the mouse) and insertion rules: -1 no
  // rule, 1 may be placed in the shown module, 0 may not.
  std::string GetItemInfoText(const InstRef& r) const;
  int GetTypeAvailability(int16_t typeId) const;
  bool IsTypeAllowed(int16_t typeId) const { return GetTypeAvailability(typeId) != 0; }

  // Link rules: Shift and Ctrl held together allow every link.
  bool CanLink(const InstRef& out, int outConnector, const InstRef& in, int inIndex) const;

  // ---- Modules, keys, view and zoom of the shown module
  InstRef GetCurrentModule() const;
  InstRef GetRootModule() const;
  void OnKeyDown(int vk, int v1, int v2) const;
  void OnKeyUp(int vk, int v1, int v2) const;
  bool HasMidiInSelect() const;
  void ToggleMidiInSelect() const;
  void SetActionFlag(uint8_t value) const;
  void ScrollBy(float dx, float dy);
  void SetZoom(float zoom);  // rounded to a whole number, at least 1
  void ResetView();          // the settings' default zoom, offset (0, 0)
  void SetView(float x, float y, float zoom);
  void ApplyViewToEngine(void* window) const;
  // Conversions: schematic pixels = window pixels + view offset; grid = schematic / zoom.
  void ToSchematicPoint(float x, float y, float* sx, float* sy) const;
  void ToWindowPoint(float x, float y, float* wx, float* wy) const;
  qv::RectF GetVisibleGridRect(int clientWidth, int clientHeight) const;
  qv::RectF GetActionButtonRect(const qv::RectF& selection, int k) const;
  // The component after (before) one in the shown module's order, wrapping; empty when it
  // is not found or the answer would be itself.
  InstRef NextComponent(CInst* c) const;
  InstRef PreviousComponent(CInst* c) const;
  // The first free output-to-input pair from one component to another: false when none.
  // `taken`: (component, input) pairs already proposed.
  bool ProposeLink(CInst* from, CInst* to, const std::vector<std::pair<CInst*, int>>& taken, int* out,
                   int* in) const;

  // Selection.
  std::vector<InstRef>& Selection() { return m_selection; }
  bool IsSelected(CInst* c) const;
  void AppendSelectionTo(std::vector<CInst*>& list) const;
  bool SelectionHasModule() const;
  bool SelectionAllModules() const;
  // Selection order: smaller left edge first, then smaller top edge.
  static bool SelectionOrder(const InstRef& a, const InstRef& b);
  void SortSelection();
  void Select(CInst* c);
  void ClearSelection() { m_selection.clear(); }

  // ---- Editing operations of the undoable actions (nothing for an empty list).
  // Moves by (dx, dy) pixels converted to whole grid squares at the current zoom (towards 0).
  void MoveComponents(const std::vector<InstRef>& list, float dx, float dy);
  // Takes each component out of its module without deleting it (and out of the selection).
  void RemoveItems(const std::vector<InstRef>& list);
  // Puts each component back into its module at its former place, the last listed first.
  void ReinsertItems(const std::vector<InstRef>& list);
  // A new module in the items' module holding copies of them with their links, one module
  // input or output per link crossing the set's border; the items stay. Empty when the list
  // is empty, no module results or a copy fails (the half-built module is deleted).
  InstRef MakeModule(const std::vector<InstRef>& items);

  // ---- The navigator strip (none attached in this program: requests do nothing then)
  void AttachNavigator(class NavigatorStrip* strip);
  class NavigatorStrip* GetNavigator() const { return m_navigator; }
  void RedrawNavigator(bool all) const;
  // The engine's module path from the root down to the shown module.
  std::vector<CInstCustom*> GetModulePath() const;
  // The part of the shown module the window displays (client rectangle moved by the
  // scroll origin); zero without a window.
  qv::RectF GetViewRect() const;
  // The view key (1-24 for F1-F24) a view of the module is stored under; 0 when none.
  int GetViewKey(CInstCustom* module) const;
  void SetViewKey(CInstCustom* module, int key);
  // Shows the module at an index of the module path.
  void ShowPathEntry(int index);
  // The zoom control (none attached in this program).
  void AttachZoomControl(class ZoomControl* control);
  class ZoomControl* GetZoomControl() const { return m_zoomControl; }
  void NotifyZoomControl() const;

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
  class NavigatorStrip* m_navigator = nullptr;
  class ZoomControl* m_zoomControl = nullptr;
  std::vector<std::pair<CInstCustom*, int>> m_viewKeys;
};

// The editing engine of a schematic window: the engine it edits, the selection, the
// run-mode test, hit testing of the shown module and the drawing of the level's ground.
// The editor adds its editing operations on top of these.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "editor/instref.h"
#include "platform/draw/graphics.h"

class CSynth;
class CInstCustom;
class CSchematicWnd;
class CLink;

class CSchematicModifier {
 public:
  explicit CSchematicModifier(CSchematicWnd* owner) : m_pOwner(owner) {}
  void SetSynth(CSynth* s) { m_pSynth = s; }
  CSynth* GetSynth() const { return m_pSynth; }
  CSchematicWnd* Owner() const { return m_pOwner; }
  // The module level shown: the engine's current module.
  CInstCustom* ShownModule() const;
  // Run mode: an engine is attached and the process runs exported, unless the window shows
  // the editor's view (modules/editorview.h).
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
  // For the types the engine holds once (its audio and MIDI devices, the voice manager): 1
  // while its slot is free, 0 while taken; -1 for every other type.
  int EngineSlotAvailability(int16_t typeId) const;
  bool IsTypeAllowed(int16_t typeId) const { return GetTypeAvailability(typeId) != 0; }

  // Link rules: Shift and Ctrl held together allow every link.
  bool CanLink(const InstRef& out, int outConnector, const InstRef& in, int inIndex) const;

  // ---- Modules, keys, view and zoom of the shown module
  InstRef GetCurrentModule() const;
  InstRef GetRootModule() const;
  void OnKeyDown(int vk, int v1, int v2) const;
  void OnKeyUp(int vk, int v1, int v2) const;
  void ReleaseHeldKeys() const;  // the engine's held keys let go (the keyboard went elsewhere)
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
  // ---- Selection and levels
  bool IsSelected(const InstRef& r) const { return IsSelected(r.Get()); }
  // add: appended unless selected; else the entry of the same component removed.
  void Select(const InstRef& r, bool add);
  void ToggleSelect(const InstRef& r);
  // Empties the selection; with closePanels (and "Auto close properties") selected modules
  // showing their properties panel switch back to the front panel. Ends panel editing.
  void ClearSelection(bool closePanels = false);
  void SelectItems(const std::vector<InstRef>& list, bool keep);
  // Each item of the list in turn as Select(r, true) (toggle false) or ToggleSelect(r) (toggle
  // true) would take it, looking each up in one table rather than through the whole selection.
  void SelectList(const std::vector<InstRef>& list, bool toggle);
  void SelectAt(int x, int y, bool toggle);
  // Components of the shown module inside (enclosed: edges count) or overlapping (strict)
  // a rectangle of level pixels, in component order.
  std::vector<InstRef> CollectInRect(const qv::RectF& r, bool enclosed) const;
  void SelectEnclosed(float x1, float y1, float x2, float y2, bool keep);
  void SelectTouching(float x1, float y1, float x2, float y2, bool keep);
  void SelectNextEdit(CInst* current);
  void SelectPreviousEdit(CInst* current);
  void ShowModule(const InstRef& module);
  bool GoUp();
  bool EnterItem(const InstRef& item);
  // View bookmarks under the key codes of F1 to F24.
  void SetBookmark(int key, const InstRef& module);
  void StoreBookmark(int key);
  void RecallBookmark(int key);
  void RemoveBookmarksOf(const InstRef& module);
  const std::map<int, InstRef>& Bookmarks() const { return m_bookmarks; }
  InstRef ReturnModule() const { return m_returnModule; }
  bool SelectionSuppressed() const { return m_suppressSelection; }

  // ---- Hit testing and bounds (level pixels)
  // The item under a point: out set and true, else false (out untouched).
  bool HitTestComponent(int x, int y, InstRef& out) const;
  bool CanLinkPoints(int x1, int y1, int x2, int y2, bool ignoreExisting) const;
  qv::RectF GetConnectorLabelRect(const InstRef& r, int connector) const;
  qv::RectF GetInputLabelsBounds(const InstRef& r) const;
  qv::RectF GetOutputLabelsBounds(const InstRef& r) const;
  qv::RectF GetItemsBounds(const std::vector<InstRef>& items, bool itemLinks, bool labels, bool selectionLinks) const;
  qv::RectF GetSelectionItemsBounds(bool itemLinks, bool labels, bool selectionLinks) const;
  qv::RectF GetSelectionBounds(bool withSelectionLinks) const;
  // A link's bounding rectangle at the current zoom: the curve through its bend points, or
  // the rectangle between its two ends.
  qv::RectF GetLinkBounds(CLink* link) const;
  static bool RectFEquals(const qv::RectF& a, const qv::RectF& b);

  // ---- Moving, copying, detaching and linking (offsets in level pixels)
  // Moves the items and the bend points of the links between them by whole grid squares.
  void MoveItems(const std::vector<InstRef>& items, float dx, float dy);
  // The same by whole grid squares (the bend points of inner links modulo 256).
  static void MoveItemsBySquares(const std::vector<InstRef>& items, int gx, int gy, float zoom);
  void MoveSelection(float dx, float dy, bool flag);
  void ResizeSelection(float dx, float dy);
  void DuplicateSelectionAndMove(int dx, int dy);
  void DetachItems(const std::vector<InstRef>& items);
  std::vector<CLink*> GetLinksOf(const std::vector<InstRef>& items) const;
  std::vector<CLink*> GetSelectionLinks() const { return GetLinksOf(m_selection); }
  std::vector<CLink*> GetLevelLinks() const;
  // A proposed link: output side, its connector number (after the inputs), input side and
  // input index.
  struct LinkCandidate {
    InstRef out;
    int outConnector = -1;
    InstRef in;
    int inIndex = -1;
    bool operator==(const LinkCandidate& o) const {
      return out == o.out && outConnector == o.outConnector && in == o.in && inIndex == o.inIndex;
    }
  };
  std::vector<LinkCandidate> GetAutoLinkCandidates(const std::vector<InstRef>& items) const;
  std::vector<LinkCandidate> GetLinkSelectedCandidates() const;
  std::vector<class ModifierAction*> CloneForCopies(class ModifierAction* action, CInstCustom* acting) const;
  void OnChangeEdit(int controlId);

  // ---- Action buttons below the selection
  bool SelectionAnyPanelMouseOn() const;
  bool SelectionAnyPanelItemVisible() const;
  void ToggleSelectionPanelMouse();
  void ToggleSelectionPanelItemVisible();
  // Front panel <-> properties panel of every selected module with a properties component;
  // the pinned mark (module flag 0x01) of the same modules set or cleared.
  void ToggleSelectedPropertiesPanels();
  void SetSelectedModuleFlag1(bool on);
  std::vector<int> GetActionButtons() const;
  int GetActionButtonCount() const { return int(GetActionButtons().size()); }
  int GetActionButtonCode(int index) const;
  static std::string GetActionButtonLabel(int code);
  qv::RectF GetSelectionButtonRect(int index) const;
  int ActionButtonAt(float x, float y) const;
  void DrawActionBar(qv::Graphics* g, float x, float y, float w, float h) const;
  void DrawActionIcon(qv::Graphics* g, int code, const qv::RectF& r, const qv::Pen* pen) const;

  // ---- Editing operations of the undoable actions (nothing for an empty list).
  // Moves by (dx, dy) pixels converted to whole grid squares at the current zoom (towards 0).
  void MoveComponents(const std::vector<InstRef>& list, float dx, float dy);
  // Takes each component out of its module without deleting it (and out of the selection).
  void RemoveItems(const std::vector<InstRef>& list);
  // Puts each component back into its module at its former place, the last listed first.
  void ReinsertItems(const std::vector<InstRef>& list);
  // A new module in the items' module holding copies of them with their links, one module
  // input or output per link crossing the set's border; the items stay. Empty when the list
  // is empty, no module results or a copy fails (the half-built module is deleted). The
  // links that feed the module's inputs are made without relinking them: the items still
  // stand. RelinkModuleInputs relinks them, without triggers, once the items are out. The
  // action runs both inside a QuietRelinks scope, so no copy or far end is triggered.
  InstRef MakeModule(const std::vector<InstRef>& items);
  void RelinkModuleInputs(const InstRef& module);

  // ---- The navigator strip (none attached in this program: requests do nothing then)
  void AttachNavigator(class NavigatorStrip* strip);
  class NavigatorStrip* GetNavigator() const { return m_navigator; }
  void RedrawNavigator(bool all) const;
  // Brings an attached strip's path up to the shown module: entries no longer inside their
  // predecessor are cut, a module entered is pushed, a move along the path selects its entry,
  // any other change sets the whole path. Nothing without a strip.
  void FollowShownModule();
  // The engine's module path from the root down to the shown module.
  std::vector<CInstCustom*> GetModulePath() const;
  // The part of the shown module the window displays (client rectangle moved by the
  // scroll origin); zero without a window.
  qv::RectF GetViewRect() const;
  // The view bookmark (1-24 for F1-F24) the module is stored under; 0 when none.
  int GetViewKey(CInstCustom* module) const;
  // Shows the module at an index of the module path.
  void ShowPathEntry(int index);
  // The zoom control (none attached in this program).
  void AttachZoomControl(class ZoomControl* control);
  class ZoomControl* GetZoomControl() const { return m_zoomControl; }
  void NotifyZoomControl() const;

  // Ends every front-panel mouse capture the engine holds: the capture marks of the links of
  // each holder's first input are cleared with a new change id, the list emptied.
  void ReleasePanelCaptures();

  // ---- Drawing of the selection over the level (window pixels)
  void Draw(qv::Graphics* g, float x, float y, float w, float h, bool showSelection, bool dimNonModules,
            bool showTags, bool rubberBand);
  void DrawItems(qv::Graphics* g, const std::vector<InstRef>& items) const;
  void DrawItemArea(qv::Graphics* g, const qv::RectF& rect, const InstRef& item);
  void DrawConnectorLabels(qv::Graphics* g) const;

  // Ground of the level: grid paper over a window rectangle for a view origin; the level
  // in a window rectangle at the current view; the whole work area from origin (0, 0).
  // near: when given, only the lines that come near it are drawn (the same lines at the same
  // places as without it).
  void DrawGrid(qv::Graphics* g, float x, float y, float w, float h, float ox, float oy,
                const qv::RectF* near = nullptr) const;
  // `area`: only the components and links that may reach the rectangle are drawn (a part of
  // the window drawn again under a clip).
  void DrawLevel(qv::Graphics* g, const qv::RectF& rect, bool contents, bool whiteBackground, bool area = false) const;
  // DrawLevel's road; mayCover: a module's opaque panel picture may hide what lies under it.
  void DrawLevelArea(qv::Graphics* g, const qv::RectF& rect, bool contents, bool whiteBackground, bool area,
                     bool mayCover) const;
  // The whole level from origin (0, 0); unless `noSelection`, the selection's marks over it
  // (the pan snapshot shows them while the view pans).
  void DrawWholeLevel(qv::Graphics* g, bool noSelection);

 private:
  void StepEdit(CInst* current, bool forward);
  CSchematicWnd* m_pOwner;
  CSynth* m_pSynth = nullptr;
  std::vector<InstRef> m_selection;
  bool m_suppressSelection = false;
  std::map<int, InstRef> m_bookmarks;
  InstRef m_returnModule;
  class NavigatorStrip* m_navigator = nullptr;
  class ZoomControl* m_zoomControl = nullptr;
};

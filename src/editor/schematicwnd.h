// The schematic window: the child window in which the running schematic is seen. It shows
// the engine's current module level, paints it through an off-screen picture, routes the
// mouse to the front panels of the shown module and passes every key to the engine. The
// application view owns it, binds it to the engine and shows it after loading.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/synth.h"
#include "editor/actions.h"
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
  // Starts the timer that refreshes queued edit boxes, unless it runs (it stops by itself).
  void StartRefreshTimer();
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
  // A drawing on the window is open (a panel's mouse event is being handled with the
  // window's painter): the window must not be moved to another parent or resized meanwhile.
  bool DrawingOnWindow() const { return m_activeClientGraphics != nullptr; }

  // The owner: notices (WM_NOTIFY with id 1 and a 32-bit code) and right presses no panel
  // took, in the owner's client coordinates.
  std::function<void(int code)> m_notifyOwner;
  std::function<void(unsigned flags, int x, int y)> m_ownerRButtonDown;
  // Called at each paint (the program's start-up trace).
  std::function<void()> m_onPaint;
  // Called after every edit, undo and redo has settled (the owner follows what changed).
  std::function<void()> m_onEdited;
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
  // The link under the mouse (the hover handlers keep it) deleted by an undoable action;
  // no action without one, the window repaints either way. Command 32843 does the same and
  // redraws at once.
  void DeleteHoveredLink();
  void OnDeleteLinkCommand();
  // With exactly one module selected: the export folder made, the module exported as a
  // stand-alone program; nothing for any other selection.
  void ExportSelectedModule();
  // The connector-type chooser's choice and the name editor's end, as undoable actions.
  void ChangeConnectorType(const InstRef& component, int connector, int type);
  void OnLabelEditEnd(const InstRef& component, const std::string& text);
  // The caption editor over a component of the shown level (false when no box can be shown;
  // the edited component, m_labelTarget, is kept either way); its end is OnNameEditEnd.
  bool BeginLabelEdit(const InstRef& component);
  CLabelEdit& LabelEdit() { return m_labelEdit; }

  // ---- Front-panel editing of a selected module's panel (gestures on its panel; each
  // answers true when it took the event). Points are window pixels.
  FrontPanelEditor& PanelEditor() { return m_panelEditor; }
  // Whether a schematic point lies on the panel of a panel edit target (its area grown by
  // 3 pixels), where panel editing is allowed.
  bool InPanelEditArea(const InstRef& module, int sx, int sy) const;
  bool PanelPress(const InstRef& module, unsigned flags, int x, int y);
  bool PanelDragStep(unsigned flags, int x, int y);
  bool EndPanelDrag(unsigned flags, int x, int y);
  bool PanelContextMenu(const InstRef& module, int x, int y);
  bool PanelDoubleClick(const InstRef& module, int x, int y);
  bool NudgePanelItems(int vk);
  // The wireless panel the ordering commands 32880-32883 act on (the last right-clicked).
  WirelessPanelRef GetPanelEditorItem() const { return m_panelEditor.GetMenuTarget(); }
  void PanelCommand(int id);
  void RepaintSelection();
  // The item the current mouse move was already sent to (the hover pass sends it no second).
  CInst* m_moveNoticeTo = nullptr;
  // A right press on a template or generic stream connector of an editable level opens the
  // connector-type chooser at that point; true when it opened.
  bool ConnectorTypePress(int x, int y);
  // The overlays of the edited panel and of every other selected module's panel.
  void DrawPanelOverlays(qv::Graphics* g);
  PanelGesture m_panelGesture;

  // ---- Painting
  // The whole window picture into a target of the client size.
  void Render(qv::Graphics* target, const qv::Rect* clip);
  void DrawDragFeedback(qv::Graphics* target);
  void DrawHighlights(qv::Graphics* target);
  CLink* CarriedLink();
  qv::Rect LinkDragArea(int ex, int ey);
  void DrawHoveredLink(qv::Graphics* target, float zoom);
  void DrawEditorLayerOver(qv::Graphics* g, const qv::Rect& area);
  // Renders the whole picture into the buffers and puts it on the screen.
  void RepaintAll() override;
  // Renders the whole picture into the buffers only (the paint then copies it).
  void RenderBuffers();
  void PaintRect(const qv::Rect& r);
  // One area drawn again, into the buffers when they are valid (see the definition).
  void RepaintArea(const qv::Rect& area);
  int m_wholeRenders = 0;  // whole pictures rendered into the buffers (RenderBuffers, UpdateNow)
  // The area undo and redo keys changed since the last paint (window pixels), drawn into the
  // buffers at the next paint, once for a run of keys; the areas so drawn and their pixels.
  qv::Rect m_keyArea;
  int m_keyAreaPaints = 0;
  long long m_keyAreaPixels = 0;
  // Pictures allocated for the window's two buffers so far.
  unsigned BufferPicturesMade() const { return m_screenBuffer.PicturesMade() + m_levelBuffer.PicturesMade(); }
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
  // The window rectangle a component's own repaint covers (empty when off the window).
  qv::Rect RedrawItemArea(CInst* component) const;
  void RedrawItemRect(int left, int top, int right, int bottom) override;
  void UpdateNow() override;
  void RedrawNavigator(bool always) override { m_modifier.RedrawNavigator(always); }
  void CaptureMouse() override;
  void ReleaseCapture() override {
    if (m_wnd) m_wnd->ReleaseCapture();
  }
  void TrackMouseLeave() override {
    if (m_wnd) m_wnd->TrackMouseLeave();
  }
  // Components' notices (full screen, zoom steps, fit, exit) go to the window's owner.
  void NotifyOwner(int code) override { NotifyParent(code); }
  uintptr_t ChildWindowParent() override { return m_wnd ? uintptr_t(m_wnd->NativeId()) : 0; }
  bool ClientToScreen(int& x, int& y) override {
    if (!m_wnd) return false;
    m_wnd->ClientToScreen(&x, &y);
    return true;
  }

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
  // Esc reaches the key table and the engine before the frame's Esc command runs.
  bool TakesKeyBeforeAccelerators(int vk) override { return vk == 0x1B; }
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
  int m_menuPoint[2] = {0, 0};  // window point of the press that opened the last editor menu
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
  // A module of the move set came with flag 0x04 (not counted among its synchronised copies):
  // the move's end clears it, and the copies' marks and counts change.
  bool m_moveClearsSyncFlag = false;

  // ---- View geometry, panning and drag tracking (window pixels unless named)
  float LevelExtent() const { return 255.0f * m_modifier.GetZoom(); }
  static qv::Point RectCentre(const qv::Rect& r) {
    return qv::Point((r.X + r.X + r.Width) / 2, (r.Y + r.Y + r.Height) / 2);
  }
  static qv::Rect RoundRect(const qv::RectF& r);
  qv::Rect GetSelectionRect(bool withLinks) const;
  // The area a drag step repaints: the selection rectangle with its links, grown one pixel.
  qv::Rect SelectionArea() const;
  // The refusal of a Ctrl-drag copy of the selection that a level's record could not hold.
  std::string CopyLimitRefusal();
  void SnapToGrid(int* x, int* y) const;
  static bool IsPanGesture(unsigned flags);
  bool IsPanelEditTarget(const InstRef& r) const;
  void ZoomAboutCentre(float oldZoom, float newZoom);
  void BeginPan(bool capture);
  void EndPan();
  void PanStep(int x, int y);
  bool ClampMove(int* x, int* y) const;
  // ClampMove for a pointer counted from the raw press point (the live move's squares).
  bool ClampMoveFromPress(int* x, int* y) const;
  void BeginMove(int x, int y);
  void ClearMoveDrag();
  void ProposeAutoLinks();
  void EndAutoLink();
  void BeginRubberBand(int x, int y);
  void RubberBandStep(int x, int y, int px, int py);
  void EndRubberBand(unsigned flags);
  // A bend-point drag on the hovered link: its start (the point pressed, or a new one there)
  // and its steps (the point follows the pointer, snapped); EndBendPointDrag records it.
  void BeginBend(int x, int y);
  void BendStep(int x, int y);
  void UpdateConnectorHighlight(unsigned flags, int x, int y);
  // Front-panel editing ends (the panel editor forgets its module).
  void EndPanelEditing();
  // Pan snapshot: a picture of the level the pan draws from (zoom 20 or below).
  void SetPanSnapshot(bool on);
  bool HasPanSnapshot() const { return m_panSnapshot != nullptr; }
  // Before a paint from the snapshot: a zoom or a level changed during the pan (the zoom keys,
  // Home, Page Up) makes the snapshot again, or ends its use past zoom 20.
  void KeepPanSnapshotCurrent();

  bool m_panning = false;
  bool m_panSnapshotMode = false;
  float m_panStartOrigin[2] = {0, 0};
  int m_dragOffset[2] = {0, 0};
  int m_pressSnap[2] = {0, 0};  // the snapped press point less the raw one
  std::vector<class ModifierAction*> m_liveActions;
  std::vector<CSchematicModifier::LinkCandidate> m_autoLinkCandidates, m_autoLinkProposals;
  uint32_t m_linkTimer = 0;  // the one timer of ids 1, 2, 3 and 6 (its id; 0 none)
  int m_autoLinkTicks = 0;
  // The ticks of the window's link timer (ids 1-3 the automatic links, 6 the hovered link).
  std::function<void(uint32_t timer)> m_linkTimerHandler = [this](uint32_t id) { OnTimer(int(id)); };
  std::vector<InstRef> m_selectionAtDragStart;
  qv::Rect m_rubberRect;
  CLink* m_hoveredLink = nullptr;
  std::vector<std::pair<uint8_t, uint8_t>> m_bendPoints;
  int m_bendIndex = -1;
  bool m_connHighlightShown = false;
  qv::Rect m_connHighlight;
  // A link drag's target: the input its end snapped to, grown by a square (window pixels).
  bool m_targetHighlightShown = false;
  qv::Rect m_targetHighlight;
  std::unique_ptr<OffscreenBuffer> m_panSnapshot;
  float m_panSnapshotZoom = 0;             // the zoom and level the snapshot shows
  const void* m_panSnapshotLevel = nullptr;

  // ---- Cursor, status texts, hover and focus
  // Picks and sets the cursor for the state and the point; answers the previous cursor id.
  // The mouse buttons held now, as mouse flags (MK_LBUTTON, MK_RBUTTON): the hover updates of
  // keys keep a pan's button-down cursor while the button is held (a held key repeats).
  unsigned HeldButtonFlags() const;
  int ChooseCursor(unsigned flags, int x, int y);
  int LinkCursor(unsigned flags, float lx, float ly) const;
  void OnSetCursor();
  void SetStatusText(const std::string& text);
  void SetStatusFromResource(int id);
  void UpdateToolTip(int x, int y);
  void UpdateLinkHover(unsigned flags, int x, int y);
  void RefreshHoverKeys();
  void UpdateButtonHover(unsigned flags, int x, int y);
  void UpdatePanelHover(unsigned flags, int x, int y);
  // The first link of the shown level under a window point.
  bool HitLink(int x, int y, CLink** link) const;
  void BeginNameEdit();
  // The name label: its frame (the caption rectangle in window pixels), the name editor's box
  // over it, the label under a window point (outside run mode; a name or Ctrl needed), its
  // hover on moves, a press on it that opens the name editor, its frame drawn and repainted.
  qv::RectF LabelFrameRect(const InstRef& c) const;
  qv::Rect NameEditRect(const InstRef& c) const;
  bool LabelUnder(unsigned flags, int x, int y, InstRef* item) const;
  void UpdateLabelHover(unsigned flags, int x, int y);
  bool LabelPress(unsigned flags, int x, int y);
  void DrawLabelFrame(qv::Graphics* g);
  void RepaintLabel(const InstRef& c);
  // A press on a module's properties box: its properties panel shown or hidden with those of
  // the selection (Ctrl: pinned open, or the pin switched); false off the box.
  bool PropertiesBoxPress(const InstRef& item, unsigned flags, int x, int y);
  void RepaintLinkArea(CLink* link);
  void OnCaptureChanged() override;
  // The tooltip's state: its text over a window rectangle (shown by the tooltip control).
  struct ToolTipState {
    std::string text;
    qv::Rect rect;
    bool visible = false;
    unsigned initialDelay = 1000, displayTime = 60000;
  };
  void ShowToolTip(const std::string& text, const qv::Rect& rect);
  void HideToolTip();
  ToolTipState m_toolTip;
  std::function<void(const ToolTipState&)> m_onToolTip;  // the control that shows it
  bool m_toolTipShown = false;
  bool m_labelHover = false;
  int m_cursorId = 0;
  std::string m_statusText;  // the last status text built
  bool m_buttonHighlightShown = false;
  qv::Rect m_buttonHighlight;
  bool m_leaveTracking = false;
  int m_lastMove[2] = {-100000, -100000};  // the last move's point, cleared on leaving
  bool m_captureHeldElsewhere = false;
  // The name editor opened over a component's label (rectangle, text).
  std::function<void(const qv::Rect&, const std::string&)> m_openNameEditor;
  bool m_nameEditOpen = false;
  qv::Rect m_nameEditRect;

  // ---- Drags and their ends (points in window pixels unless named schematic)
  void StartLinkDrag(int fixedX, int fixedY, int x, int y);
  void LinkDragStep(int prevX, int prevY, int x, int y);
  void EndLinkDrag();
  // The link edit implied by a press point and a drop point (schematic pixels).
  void DropLink(int ax, int ay, int bx, int by);
  void MoveStep(unsigned flags, int prevX, int prevY, int x, int y);
  // The end of a move drag; `copy` (Ctrl held at the release): the selection stays where it
  // was and copies of it stand at the offset, one undoable action.
  void EndMove(int dx, int dy, bool copy = false);
  void StartResizeDrag();
  void EditorPress(const InstRef& item, unsigned flags, int x, int y);
  void ResizeStep(int prevX, int prevY, int x, int y);
  void EndResize();
  void EndBendPointDrag();
  void CreateAutoLinks();
  // The window's timers: 1-3 the automatic links, 6 the hovered link, 100 the edit boxes.
  void OnTimer(int id);
  void SetLinkTimer(uint32_t id, unsigned ms);
  void KillLinkTimer();
  uint32_t LinkTimerId() const { return m_linkTimer; }

  // ---- Keys, wheel and zoom: the key table (then the engine), behind OnKeyDown and OnKeyUp.
  void EditorKeyDown(int vk, int repeat, unsigned keyFlags);
  void EditorKeyUp(int vk, int repeat, unsigned keyFlags);
  bool InsertComponent(int16_t typeId);
  // A component of that type made at a schematic point of the shown module, under the
  // insertion rules, one undoable action (the letter keys and the level menu); the new
  // component becomes the selection.
  bool InsertComponentAt(int16_t typeId, float sx, float sy);
  bool GoUpLevel();
  // Ctrl+Z and Ctrl+Y: the last group of the undo stack taken back or done again, then the
  // view repainted; false when the view cannot edit now or there was nothing to do.
  bool UndoEdit();
  bool RedoEdit();
  bool UndoRedoKey(bool undo);
  void RepaintAfterKey();
  // Where the shown level's items and links stand (to find what an undo or redo moved).
  struct LevelPlaces;
  std::unique_ptr<LevelPlaces> CaptureLevelPlaces() const;
  // The window area whose picture differs between two captures of the same view; false when
  // the view itself changed (then the whole window is painted).
  bool ChangedArea(const LevelPlaces& before, const LevelPlaces& after, qv::Rect* area) const;
  // Adds the areas of the shown level's items whose repaint was asked for while redraws were
  // suspended; false when the whole window must be painted.
  bool AddSuspendedRedraws(const CSynth::SuspendedRedraws& kept, CInstCustom* shown, qv::Rect* area) const;
  // An area painted at the next paint, into the buffers, with those of earlier keys.
  void RepaintAreaAfterKey(const qv::Rect& area);
  void PaintKeyArea();
  bool EnterOrStep();
  void ResetView();
  void ZoomIn();
  void ZoomOut();
  void ZoomStep(int step);
  void NudgeSelection(int vk);
  void DeleteSelected();
  void OnMouseWheel(unsigned flags, int delta, int screenX, int screenY) override;
  // Opens the trigger-limit dialog on the engine (Shift+Ctrl+Alt+T); null: nothing opens.
  std::function<void(CSynth*)> m_triggerLimitDialog;

  // ---- Context menus, commands, notifications
  // The editor menu's sub-menu k (0-4; 5 is the panel editor's); null when it has no items.
  std::shared_ptr<qv::Menu> EditorMenu(int k);
  // Opens sub-menu k at a window point; the chosen command is run. Tests set m_trackMenu.
  // The command chosen; 0 when none was, or sub-menu k has no items (nothing opened).
  int ShowContextMenu(int k, int x, int y);
  // Sub-menu 0's commands: kInsertCommand + type id inserts that type at the press point.
  static constexpr int kInsertCommand = 40000;
  std::function<int(qv::Menu& menu, int x, int y)> m_trackMenu;
  void OnCommand(int id) override;
  int FindHoveredBendPoint() const;
  void DeleteBendPoint();
  void StraightenLink();
  void AddBendPoint();
  // Runs the action button of that code (0 "Delete" ... 15 "Show This Panel"); true when the
  // window should repaint as after an edit.
  bool RunActionButtonCode(int code);
  // Runs the action button at that index below the selection.
  bool RunActionButton(int index);
  bool OnNotify(int w, const struct CEditChangeNotify* record);
  bool NotifyEditChange(const struct CEditChangeNotify& record) override;
  void OnNameEditEnd(const std::string& newName, bool byTab, bool byPress);
  void RenameNextComponent();
  void RenamePreviousComponent();
  void SetTextFromFileDialog(const InstRef& c, const std::string& oldText, const std::string& newText, int property);
  bool SetTextFromFileDialog(CInst* c, const std::string& oldPath, const std::string& newPath) override;
  bool SetColourFromDialog(CInst* c, uint32_t oldValue, uint32_t newValue) override;
  void ToggleAutoPanel();
  void ToggleAutoProperties();
  void ToggleMinimised();
  void MakeModuleFromSelection();
  void LinkSelected();
  // Opens the name editor over a component's label (the target of OnNameEditEnd).
  void OpenNameEditor(const InstRef& target);

  // ---- Clippings
  void SaveClipping();
  // Where clippings go ("" : the documents folder's application folder); the file name's stem.
  std::string m_clippingFolder;
  std::string m_documentName;
  std::string m_lastClippingFile;

  // Drag and command state.
  InstRef m_linkFrom;
  int m_linkFromConnector = -1;
  int m_linkStartPoint[2] = {0, 0};
  bool m_linkTargetValid = false;
  bool m_linkPickedUp = false;
  int m_resizeStart[4] = {0, 0, 0, 0};
  bool m_candidatesDrawn = true;
  bool m_autoLinkLive = true;
  // The hovered link's highlight: up by 10 until past 99, down to 70 or less, up again.
  int m_hoverIntensity = 70;
  // Test mode (QV_PAINT_CHECK=LOG, schematicwnd_paintcheck.cpp): once the window is idle,
  // its picture is compared with a full repaint of the same state into a separate picture.
  void StartPaintCheck();
  void StopPaintCheck();
  // The whole picture rendered afresh (no kept picture of the level) into a picture of the
  // window's size; false while a drag or the pan's snapshot stands in for the level.
  bool RenderWhole(OffscreenBuffer* into);
  OffscreenBuffer& ScreenBufferForCheck() { return m_screenBuffer; }
  bool m_hoverIntensityUp = true;
  // Shift and Ctrl as last asked for the hovered link's marks (asked again at each move, each
  // Shift or Ctrl key and each pulse): a repaint under way asks the window system nothing.
  bool m_hoverShift = false, m_hoverCtrl = false;
  InstRef m_labelTarget;
  int m_moveApplied[2] = {0, 0};  // grid squares the live move has moved the selection

 private:
  // The Graphics on the window's picture for one call (immediate feedback of items). The
  // picture takes one painter at a time: a call made while another holds it gets that one,
  // with its clip and transform reset, and they are restored when the inner call ends.
  struct ClientGraphicsRelease {
    CSchematicWnd* window = nullptr;
    bool owns = true;
    unsigned state = 0;
    void operator()(qv::Graphics* g) const;
  };
  using ClientGraphicsPtr = std::unique_ptr<qv::Graphics, ClientGraphicsRelease>;
  ClientGraphicsPtr ClientGraphics();
  qv::Graphics* m_activeClientGraphics = nullptr;

  std::unique_ptr<qv::Window> m_wnd;
  CSchematicModifier m_modifier;
  OffscreenBuffer m_screenBuffer;
  OffscreenBuffer m_levelBuffer;
  bool m_editPermission = true;
  bool m_panelEditPermission = true;
  int m_clientW = 0, m_clientH = 0;
  uint32_t m_refreshTimer = 0;
  // The area RepaintArea last copied to the window's picture, while nothing has drawn on the
  // window or changed the screen buffer since: its paint has nothing to copy again.
  bool m_windowFresh = false;
  qv::Rect m_freshArea;
  unsigned m_freshGeneration = 0;
  // Pictures under way (Render, RepaintArea). Device MIDI delivered between the items one
  // draws, or an item's own drawing, may ask for an area again; drawn at once, that area would
  // be drawn into the picture being drawn, under its transform (and a level of N such items
  // would draw N pictures inside the first), so it waits here and is drawn after it.
  int m_drawDepth = 0;
  qv::Rect m_areaAfterDraw;
  struct DrawUnderWay {
    explicit DrawUnderWay(CSchematicWnd* w) : m_w(w) { ++m_w->m_drawDepth; }
    ~DrawUnderWay() { --m_w->m_drawDepth; }
    CSchematicWnd* m_w;
  };
  bool WaitForDrawUnderWay(const qv::Rect& area);
  std::unique_ptr<class UndoStack> m_undoStack;
  FrontPanelEditor m_panelEditor;
  CLabelEdit m_labelEdit{this};

 public:
  // The tip of the item under the mouse (relayed every mouse message).
  WindowTip m_tip;
  // The host's toolbox (none in this program): attach both ends; "Add to Toolbox" hands it
  // the selected modules.
  void SetToolbox(class Toolbox* toolbox);
  class Toolbox* GetToolbox() const { return m_toolbox; }
  void AddSelectionToToolbox(int screenX, int screenY);

 private:
  class Toolbox* m_toolbox = nullptr;
};

// The editor's handle on a component anywhere in the engine's module tree: a component
// pointer and a one-byte highlight mark, copied by value, never owning. Operations answer a
// neutral value (false, 0, empty rectangle) for an empty reference.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/mousemsg.h"

class CInst;
class CLink;
class CInstCustom;
class CSynth;
namespace qv {
class Graphics;
class CArchive;
}

struct PixelRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool Contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  bool Empty() const { return w <= 0 || h <= 0; }
};

// The surface on which the editor measures texts when no window is at hand (made once, kept
// to the end of the process).
qv::Graphics* EditorMeasureSurface();

class InstRef {
 public:
  InstRef() = default;
  explicit InstRef(CInst* c, uint8_t mark = 0) : m_pInst(c), m_mark(mark) {}
  CInst* Get() const { return m_pInst; }
  bool IsEmpty() const { return m_pInst == nullptr; }
  explicit operator bool() const { return m_pInst != nullptr; }
  bool operator==(const InstRef& o) const { return m_pInst == o.m_pInst; }
  bool operator!=(const InstRef& o) const { return m_pInst != o.m_pInst; }
  uint8_t Mark() const { return m_mark; }
  void SetMark(uint8_t m) { m_mark = m; }
  void Clear() { m_pInst = nullptr; }
  bool IsModule() const;
  CInstCustom* AsModule() const;

  // ---- Proxies: identity, connectors, geometry, texts, module switches, structure
  bool IsReference() const;
  bool IsModulePanelFlagClear() const;
  bool HasPropertiesComponent() const;
  bool HasPanelComponent() const;
  bool HasPanel() const;
  bool IsWireless() const;
  bool IsWirelessOut() const;
  bool IsEditableModule() const;
  // A module that may be edited, or a Reference whose module may be: what Page Down,
  // a double-click and the action bar enter.
  bool IsEnterable() const;
  bool IsLockedModule() const;
  bool HasListedItems() const;
  bool IsTemplateConnector(int number) const;
  bool IsStreamConnector(int number) const;
  // The one connector whose type the component keeps as chosen by the user (a module's
  // border, a wireless link), whatever type it has now.
  bool IsDeclaredTypeConnector(int number) const;
  int GetInputCount() const;
  int GetOutputCount() const;
  int GetConnectorCount() const { return GetInputCount() + GetOutputCount(); }
  bool IsInputNumber(int n) const { return n >= 0 && n < GetInputCount(); }
  bool IsOutputNumber(int n) const { return n >= GetInputCount() && n < GetConnectorCount(); }
  bool InputHasLinks(int index) const;
  bool ConnectorHasLinks(int number) const;
  int GetConnectorType(int number) const;
  int GetInputType(int number) const;
  int GetOutputType(int number) const;
  std::string GetConnectorLabel(int number) const;
  // The output pin's four area values by their low bytes (x << 24 | y << 16 | w << 8 | h);
  // INT32_MIN when the connector is no output or its pin has none.
  int32_t GetOutputPinArea(int number) const;
  int ConnectorAt(int x, int y, float zoom) const;
  PixelRect GetConnectorRect(int number, float zoom) const;
  void GetConnectorCentre(int number, float zoom, float* x, float* y) const;
  PixelRect GetSelectRect(float zoom) const;
  void MoveBy(int dx, int dy, float zoom) const;
  void ResizeBy(float dx, float dy) const;  // each side at least 2
  void SetSize(float w, float h) const;
  std::string GetCaption() const;
  // The caption editor's text: for a module input the caption, "\n" and the label.
  std::string GetEditorCaption() const;
  void SetEditorCaption(const std::string& text) const;
  std::string GetHelpText() const;
  float GetModuleZoom() const;
  void SetModuleZoom(float z) const;
  void GetModuleViewOffset(float* x, float* y) const;
  void SetModuleViewOffset(float x, float y) const;
  void SetModuleFlag1(bool on) const;
  bool GetModuleFlag1() const;
  void SetSyncExcluded(bool on) const;
  void LayoutParent() const;
  void ModuleShift(float zoom, float* x, float* y) const;
  void DetachFromModule() const;
  void ReinsertIntoModule() const;
  void DeleteComponent();
  void ReInitLoading() const;
  InstRef DuplicateOne(CInstCustom* target) const;
  InstRef DuplicateIntoParent() const;

  // ---- More proxies: identity, captions, wireless rebinding, module contents, exports,
  // entering a module, wireless resends (connector numbers: inputs first).
  bool IsEditBase() const;
  bool Reserved130() const { return false; }
  void UpdateEdit() const;
  bool HasWirelessOutputs() const;
  bool CanExportAsPlugin() const;
  bool LacksFrontPanel() const;
  bool IsPanelProperties() const;
  bool GetFrontPanelFlag(int i) const;
  bool HasSeveralTemplates() const;
  bool IsSingleBorder() const;
  CSynth* GetSynth() const;
  bool IsPanelItemVisible() const;
  void TogglePanelItemVisible() const;
  // Flips a module's panel-mouse switch (while off, its front panel ignores the mouse).
  void TogglePanelMouseOff() const;
  // The automatic-panel switches: each acts only when its Can... test holds.
  void ToggleAutoGui() const;
  void ToggleAutoProperties() const;
  // Front panel <-> properties panel, for a module with a properties component.
  void TogglePropertiesPanel() const;
  // Shows or hides the module's front panel (its minimised look without one).
  void SetPanelGeometry() const;
  // The component's GetRect at zoom 1 (grid squares).
  PixelRect GetRect() const;
  // The square of the output at the other end of input `index`'s top (last) link.
  PixelRect GetTopLinkSourceRect(int index, float zoom) const;
  // The caption (name label) above the component, level pixels, texts measured on `g`
  // (null: the editor's measuring surface). The one caption geometry of the editor: hit
  // tests, bounds, the label frame and the name editor all use it.
  PixelRect GetCaptionRect(qv::Graphics* g, float zoom) const;
  bool HitCaption(qv::Graphics* g, float x, float y, float zoom) const;
  PixelRect GetCaptionRect(float zoom) const { return GetCaptionRect(nullptr, zoom); }
  bool HitCaption(float px, float py, float zoom) const { return HitCaption(nullptr, px, py, zoom); }
  // Draws the component with the world transform shifted by (-dx, -dy), restored after.
  void DrawAt(qv::Graphics* g, float zoom, float dx, float dy) const;
  void RebindWireless(int prevType, const std::string& prevLabel) const;
  void RebindWirelessByCaption() const;
  void RebindWirelessOutputs() const;
  // Modules plus components and links of the module, outside property sub-schematics.
  bool CountContents(int* items, int* links) const;
  // Makes the export folder (every missing level), then exports the module.
  bool ExportAsPlugin() const;
  bool ExportAsProgram() const;
  // A module becomes the engine's current module; a reference component is entered.
  bool EnterAsCurrent(void* window, float zoom, int x, int y) const;
  void ResendWirelessIn() const;
  void RetriggerWirelessOut() const;

  // ---- The module tree
  InstRef GetParent() const;
  int16_t GetTypeId() const;  // 1 for a module; -1 for an empty reference
  InstRef AutoGuiComponent() const;
  InstRef AutoPropertiesComponent() const;
  InstRef AutoGuiWirelessIn() const;
  InstRef AutoGuiWirelessOut() const;
  InstRef AutoPropertiesWirelessOut() const;
  // The indices from `root` down to the component, deepest level first.
  bool GetPath(CInstCustom* root, std::vector<int32_t>& path) const;

  // ---- Link operations of the undoable actions (connector numbers: inputs first).
  CLink* CreateLink(int outputNumber, const InstRef& end, int inputIndex, bool relink, int outPos = -1,
                    int inPos = -1) const;
  // The last link of input i taken out (inactive, kept by the caller); null when none.
  CLink* DetachLastInLink(int i) const;
  // The first link of input i, in the input's order, from `start`'s connector outputNumber.
  CLink* FindLinkFrom(int i, const InstRef& start, int outputNumber) const;
  CLink* DetachLinkFrom(int i, const InstRef& start, int outputNumber) const;
  CLink* GetLastInLink(int i) const;
  static void ReattachLink(CLink* link);
  bool MoveLastInLink(int a, const InstRef& other, int b) const;
  bool MoveInLinkPos(int i, int from, int to) const;
  void SetConnectorType(int number, int type) const;
  // indices[0] is the count, then the path; on failure the reference stays as it was.
  bool ResolvePath(CInstCustom* root, const int32_t* indices);
  // Archive form relative to the engine's root: count, then the indices. An empty
  // reference, or one not under the root, writes the count -1.
  void Save(qv::CArchive& ar) const;
  // Count 0 reads back as the root, a negative count as an empty reference; a path that
  // does not resolve leaves the reference as it was.
  void Load(qv::CArchive& ar, CInstCustom* root);
  // The component at the same place inside `target` as this one inside `source`.
  InstRef MapToCopy(CInstCustom* source, CInstCustom* target) const;
  // Whole-component record: the component's own record, then its int16 list index.
  void SaveComponent(qv::CArchive& ar) const;
  void LoadComponent(qv::CArchive& ar, CInstCustom* module);
  InstRef GetSyncModule() const;
  bool IsInPropertySubSchematic() const;
  int16_t GetSyncId() const;
  bool HasSyncId() const { return GetSyncId() > 0; }
  void SetSyncId(int16_t id) const;
  void EnsureSyncId() const;
  bool SameSyncGroup(const InstRef& other) const;
  int CountSyncCopies() const;

  // Front-panel dispatch: a mouse message of one kind sent to the component's
  // OnPanelEvent with the pixel point (schematic pixels of the shown module) divided by the
  // zoom; answers the handled byte.
  bool SendPanel(int kind, int px, int py, float zoom, qv::Graphics* g) const;
  bool SendPanelLeftDown(int x, int y, float z, qv::Graphics* g) const { return SendPanel(CMouseMsg::LeftDown, x, y, z, g); }
  bool SendPanelLeftUp(int x, int y, float z, qv::Graphics* g) const { return SendPanel(CMouseMsg::LeftUp, x, y, z, g); }
  bool SendPanelCaptureLeftUp(int x, int y, float z, qv::Graphics* g) const {
    return SendPanel(CMouseMsg::LeftUpCaptured, x, y, z, g);
  }
  bool SendPanelMove(int x, int y, float z, qv::Graphics* g) const { return SendPanel(CMouseMsg::Move, x, y, z, g); }
  bool SendPanelCaptureMove(int x, int y, float z, qv::Graphics* g) const {
    return SendPanel(CMouseMsg::MoveCaptured, x, y, z, g);
  }
  bool SendPanelRightDown(int x, int y, float z, qv::Graphics* g) const { return SendPanel(CMouseMsg::RightDown, x, y, z, g); }
  bool SendPanelRightUp(int x, int y, float z, qv::Graphics* g) const { return SendPanel(CMouseMsg::RightUp, x, y, z, g); }
  bool SendPanelLeftDoubleClick(int x, int y, float z, qv::Graphics* g) const {
    return SendPanel(CMouseMsg::LeftDoubleClick, x, y, z, g);
  }
  bool SendPanelRightDoubleClick(int x, int y, float z, qv::Graphics* g) const {
    return SendPanel(CMouseMsg::RightDoubleClick, x, y, z, g);
  }

  // Panel hit tests with the point relative to the component, in grid squares.
  bool HitTest(float px, float py, float zoom) const;
  bool PanelContains(float px, float py, float zoom) const;
  int GetPanelCursor(float px, float py) const;  // 169 over a hotspot, else 104
  // The component's rectangle (GetRect at zoom 1) times the zoom.
  PixelRect GetRectAtZoom(float zoom) const;
  bool HitResizeCorner(float px, float py, float zoom) const;
  bool HitPropertiesBox(float px, float py, float zoom) const;
  PixelRect GetFrontPanelRect(float zoom) const;
  // Module switches of the action buttons.
  bool CanToggleAutoGui() const;
  bool CanToggleAutoProperties() const;
  bool IsPanelMouseOn() const;

 private:
  CInst* m_pInst = nullptr;
  uint8_t m_mark = 0;
};

// References to the components at a link's output end and input end (highlight 0).
void LinkEndRefs(CLink* link, InstRef* start, InstRef* end);
// Small geometry helpers of the editor.
void RectFCentre(const PixelRect& r, float* x, float* y);
bool RectFContains(const PixelRect& outer, const PixelRect& inner);  // edges included
bool RectFOverlaps(const PixelRect& a, const PixelRect& b);          // open overlap
PixelRect RectFFromRect(int left, int top, int right, int bottom);
void PointFRound(float x, float y, int* ix, int* iy);

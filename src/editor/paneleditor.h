// Front-panel editing: the layer over one module's front panel that knows its items, a
// selection of them and the wireless panels fed into it; converts window and panel pixels,
// answers the gestures' hit tests, applies the selection rules, snaps moves to the grid and
// draws the overlay (item frames, selection, grip, readout, panel frame and off-panel marks).
// Also the panel actions that resize one item and reorder a wireless panel.
#pragma once
#include <string>
#include <vector>

#include "editor/action.h"
#include "editor/instref.h"
#include "platform/draw/types.h"

class CInst;
namespace qv {
class Graphics;
}

// A panel item's area in grid squares (the zero rectangle for a missing item or one that
// is no panel item); moves and resizes of items.
qv::RectF GetItemArea(CInst* item);
void OffsetItems(const std::vector<CInst*>& items, float dx, float dy, float zoom);
void ResizeItem(CInst* item, float width, float height, float scale);

// A wireless panel: what one wireless output of a panel feeds to one of its bound inputs.
class WirelessPanelRef {
 public:
  WirelessPanelRef(CInst* input = nullptr, CInst* output = nullptr) : m_in(input), m_out(output) {}
  bool IsEmpty() const { return !m_in || !m_out; }
  CInst* Input() const { return m_in; }
  CInst* Output() const { return m_out; }
  bool IsNotLast() const;
  bool IsNotFirst() const;
  int MoveTo(int16_t index) const;
  int GetOrderIndex() const;
  int GetLastIndex() const;
  bool HasItem(CInst* item) const;
  std::vector<CInst*> Items() const;
  std::vector<qv::RectF> GetAreas() const;
  bool HasSeveralAreas() const;
  qv::RectF GetBounds(float zoom) const;
  bool Contains(int x, int y, float zoom) const;
  void DrawOutline(qv::Graphics* g, float zoom) const;
  bool operator==(const WirelessPanelRef& o) const { return m_in == o.m_in && m_out == o.m_out; }

 private:
  CInst* m_in;
  CInst* m_out;
};

class FrontPanelEditor {
 public:
  FrontPanelEditor() = default;
  explicit FrontPanelEditor(InstRef module) { SetModule(module); }
  void SetModule(InstRef module);
  InstRef GetModule() const { return m_module; }
  // Editing ends: no module, no items.
  void Clear() {
    m_module.Clear();
    m_items.clear();
    m_selection.clear();
    m_wireless.clear();
  }
  WirelessPanelRef GetMenuTarget() const { return m_menuTarget; }
  const std::vector<CInst*>& Items() const { return m_items; }
  const std::vector<CInst*>& Selection() const { return m_selection; }
  const std::vector<WirelessPanelRef>& WirelessPanels() const { return m_wireless; }

  // Coordinates: schematic pixels to panel pixels and back.
  void ToPanel(int& x, int& y, float zoom) const;
  void FromPanel(int& x, int& y, float zoom) const;
  void PanelOrigin(float& x, float& y, float zoom) const;

  // Hit tests (schematic pixels).
  CInst* HitTestItem(int x, int y, float zoom, CInst* after = nullptr) const;
  WirelessPanelRef HitTestWirelessPanel(int x, int y, float zoom) const;
  int HitTestPanelEdge(int x, int y, float zoom) const;
  bool IsOverPanel(int x, int y, float zoom) const;
  bool IsOverItem(int x, int y, float zoom) const { return HitTestItem(x, y, zoom) != nullptr; }
  bool IsOverResizeHandle(int x, int y, float zoom) const;
  // A selected item under the point (the grip of a single selection counts).
  bool IsOverSelectedItem(int x, int y, float zoom) const;
  bool IsOverReadout(int x, int y, float zoom, qv::Graphics* g) const;

  // Selection.
  bool IsSelected(CInst* item) const;
  int GetSelectionCount() const { return int(m_selection.size()); }
  void ToggleSelected(CInst* item);
  void SelectItems(const std::vector<CInst*>& list, bool keep);
  // altHeld: whether Alt is down (the window reads the key state).
  bool ClickSelect(unsigned mouseFlags, int x, int y, float zoom, bool altHeld);
  bool RightClickSelect(int x, int y, float zoom);
  bool RightClickWirelessPanel(int x, int y, float zoom);
  void MarqueeSelect(int left, int top, int right, int bottom, float zoom, bool keep, bool enclose);
  std::vector<CInst*> ItemsInRect(const qv::RectF& rect, float zoom, bool enclose) const;
  InstRef GetSingleSelection() const;

  // Geometry (panel pixels unless named).
  qv::RectF GetSelectionBounds(float zoom) const;
  qv::RectF GetReadoutRect(float zoom) const;
  qv::RectF GetResizeHandleRect(float zoom) const;
  std::string GetReadoutText(float zoom) const;
  void SetAnchor(float zoom);
  void GetAnchor(float* x, float* y) const {
    *x = m_anchorX;
    *y = m_anchorY;
  }
  void GetSelectionWindowOrigin(float zoom, float originX, float originY, int* x, int* y) const;
  qv::Rect GetRepaintRect(float zoom, float originX, float originY) const;

  // Changes.
  void SnapOffset(float& dx, float& dy, float zoom, bool snap) const;
  void OffsetSelection(float dx, float dy, float zoom) { OffsetItems(m_selection, dx, dy, zoom); }
  void ResizeSelectedItem(float width, float height, float zoom);
  bool CanBringForward() const { return m_menuTarget.IsNotLast(); }
  bool CanSendBackward() const { return m_menuTarget.IsNotFirst(); }
  static void ReorderWirelessPanel(const WirelessPanelRef& panel, int newIndex);

  // Drawing at the zoom and scroll origin (window = schematic pixels - origin).
  void Draw(qv::Graphics* g, float zoom, float originX, float originY) const;
  void DrawItemFrame(CInst* item, qv::Graphics* g, float zoom, bool selected, bool single, int index) const;

 private:
  qv::RectF PanelArea(float zoom) const;  // A
  void Placement(float zoom, float* mx, float* my, float* ix, float* iy) const;
  float m_anchorX = 0, m_anchorY = 0;
  InstRef m_module;
  std::vector<CInst*> m_items;
  std::vector<CInst*> m_selection;
  std::vector<WirelessPanelRef> m_wireless;
  WirelessPanelRef m_menuTarget;
};

// The schematic window's state of a front-panel drag while the left button is down: one of
// resizing the panel area (by an edge), the measurement toggle (nothing moves), moving or
// resizing the one selected item, moving the selected items, or a rubber band over the panel.
struct PanelGesture {
  enum Mode { kNone, kEdge, kToggle, kOneItem, kMove, kMarquee };
  Mode mode = kNone;
  int edge = -1;
  bool resize = false;            // one item: the press was on its resize grip
  bool editPending = false;       // moving items: the first step is not snapped
  qv::RectF areaAtPress;          // panel area in pixels (edge) or item area in squares (one item)
  int originX = 0, originY = 0;   // the selection's window origin (one item)
  int grabX = 0, grabY = 0;       // the press point less that origin (one item)
  float lastDx = 0, lastDy = 0;   // the offset applied live (moves)
  bool moved = false;
  std::vector<CInst*> stored;     // the selection at a rubber band's start
};

// ---- The remaining panel actions
class ActResizeGuiObject : public ModifierAction {
 public:
  ActResizeGuiObject(CSchematicModifier* m, CInst* item, float newWidth, float newHeight);
  void Do() override;
  void Undo() override;
  bool IsFrontPanelAction() override { return true; }
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActResizeGuiObject"; }
  float newWidth = 0, newHeight = 0, oldWidth = 0, oldHeight = 0;
  CInst* item = nullptr;
};

class ActReorderGuiItem : public ModifierAction {
 public:
  ActReorderGuiItem(CSchematicModifier* m, const WirelessPanelRef& panel, int16_t newIndex);
  void Do() override;
  void Undo() override;
  bool IsFrontPanelAction() override { return true; }
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActReorderGuiItem"; }
  int16_t newIndex = 0, oldIndex = 0;
  CInst* input = nullptr;
  CInst* output = nullptr;

 private:
  void Apply(int16_t index);
};

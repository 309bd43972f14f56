// Front-panel editing in the schematic window: on the panel of a selected module of an
// editable level (also in run mode, where the level is not locked and editing is allowed), a
// left press starts one of the panel drags (resizing the panel area by an edge, moving or
// resizing the one selected item, moving the selected items, a rubber band) or flips the
// measurement readout; moves change the panel live; the release takes the live change back
// and repeats it as one undoable action. Right presses open the ordering menu of wireless
// panels, a double-click shows the module holding an item, arrow keys nudge the selection.
#include <algorithm>
#include <cmath>

#include "core/synth.h"
#include "editor/actions.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/keyboard.h"

using namespace qv;

namespace {
enum PanelCommands { kToFront = 32880, kToBack = 32881, kForward = 32882, kBackward = 32883 };

Rect Grown(const Rect& r, int d) { return Rect(r.X - d, r.Y - d, r.Width + 2 * d, r.Height + 2 * d); }

Rect Joined(const Rect& a, const Rect& b) {
  if (a.Width <= 0 || a.Height <= 0) return b;
  if (b.Width <= 0 || b.Height <= 0) return a;
  Rect u;
  Rect::Union(u, a, b);
  return u;
}

Rect Normalised(int x0, int y0, int x1, int y1) {
  return Rect(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
}

// The panel area at the press changed along the dragged edge by the travel.
RectF EdgeArea(const PanelGesture& pg, float dx, float dy) {
  RectF a = pg.areaAtPress;
  switch (pg.edge) {
    case 0: a.X += dx; a.Width -= dx; break;
    case 1: a.Y += dy; a.Height -= dy; break;
    case 2: a.Width += dx; break;
    case 3: a.Height += dy; break;
    default: break;
  }
  return a;
}
// The panel selection becomes the one at the press plus the items of the band from the press
// point to (x, y): enclosed or touched by the setting, Shift adding to the start selection.
void MarqueeFromPress(CSchematicWnd& w, const PanelGesture& pg, unsigned f, int x, int y) {
  int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
  w.ToSchematic(w.m_pressPoint[0], w.m_pressPoint[1], &sx0, &sy0);
  w.ToSchematic(x, y, &sx1, &sy1);
  FrontPanelEditor& ed = w.PanelEditor();
  ed.SelectItems(pg.stored, false);
  ed.MarqueeSelect(std::min(sx0, sx1), std::min(sy0, sy1), std::max(sx0, sx1), std::max(sy0, sy1),
                   w.Modifier().GetZoom(), IsKeyDown(VK_SHIFT) || (f & MK_SHIFT), GetAppSettings().dragSelectEnclose);
}
}  // namespace

bool CSchematicWnd::InPanelEditArea(const InstRef& module, int sx, int sy) const {
  CInstCustom* m = module.AsModule();
  if (!CanEditPanel() || !m || !m->FindPanelComponent() || !m_modifier.IsSelected(module)) return false;
  FrontPanelEditor probe(module);
  return probe.IsOverPanel(sx, sy, m_modifier.GetZoom());
}

void CSchematicWnd::RepaintSelection() { PaintRect(Grown(GetSelectionRect(true), 2)); }

bool CSchematicWnd::PanelPress(const InstRef& module, unsigned f, int x, int y) {
  m_panelGesture = PanelGesture();
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  if (!InPanelEditArea(module, sx, sy)) return false;
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  m_panelEditor.SetModule(module);
  FrontPanelEditor& ed = m_panelEditor;
  PanelGesture& pg = m_panelGesture;
  m_pressPoint[0] = m_lastPoint[0] = x;
  m_pressPoint[1] = m_lastPoint[1] = y;
  const int edge = ed.HitTestPanelEdge(sx, sy, z);
  auto g = ClientGraphics();
  Bitmap scratch(1, 1, PixelFormat32bppPARGB);
  Graphics sg(&scratch);
  if (edge != -1) {
    // An edge of the panel area: it follows the pointer; nothing is selected.
    pg.mode = PanelGesture::kEdge;
    pg.edge = edge;
    const PixelRect a = module.GetFrontPanelRect(z);
    pg.areaAtPress = RectF(a.x, a.y, a.w, a.h);
  } else if (ed.IsOverReadout(sx, sy, z, g ? g.get() : &sg)) {
    AppSettings& st = GetAppSettings();
    st.measurementsInPixels = !st.measurementsInPixels;
    pg.mode = PanelGesture::kToggle;
    RepaintSelection();
  } else if (ed.GetSelectionCount() == 1 && ed.IsOverSelectedItem(sx, sy, z)) {
    // The one selected item: resized by its grip, else moved, on the panel's grid.
    pg.mode = PanelGesture::kOneItem;
    pg.resize = ed.IsOverResizeHandle(sx, sy, z);
    pg.areaAtPress = GetItemArea(ed.Selection()[0]);
    ed.GetSelectionWindowOrigin(z, ox, oy, &pg.originX, &pg.originY);
    pg.grabX = x - pg.originX;
    pg.grabY = y - pg.originY;
    ed.SetAnchor(z);
  } else {
    if (ed.ClickSelect(f, sx, sy, z, IsKeyDown(VK_MENU))) {
      pg.mode = PanelGesture::kMove;
    } else {
      // Empty panel space: a rubber band, adding to the selection with Shift.
      pg.mode = PanelGesture::kMarquee;
      if (!(f & MK_SHIFT)) ed.SelectItems({}, false);
      pg.stored = ed.Selection();
      m_rubberRect = Rect(x, y, 0, 0);
    }
    ed.SetAnchor(z);
    pg.editPending = true;
    RepaintSelection();
  }
  m_panelDrag = true;
  m_leftDown = true;
  if (m_wnd) m_wnd->SetCapture();
  return true;
}

bool CSchematicWnd::PanelDragStep(unsigned f, int x, int y) {
  if (!m_panelDrag) return false;
  HideToolTip();
  ChooseCursor(f, x, y);
  FrontPanelEditor& ed = m_panelEditor;
  PanelGesture& pg = m_panelGesture;
  ed.SetModule(ed.GetModule());
  const float z = m_modifier.GetZoom();
  const bool snap = !(f & MK_CONTROL);
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const PixelRect mr = ed.GetModule().GetRectAtZoom(z);
  const Rect moduleArea = Grown(RoundRect(RectF(mr.x - ox, mr.y - oy, mr.w, mr.h)), int(z) + 2);
  // A live move of the selection by the travel from the press, on the panel's grid unless
  // Ctrl is held (or on the first step after a press that selected).
  auto moveLive = [&](bool snapNow) {
    if (pg.moved) ed.OffsetSelection(-pg.lastDx, -pg.lastDy, z);
    float dx = float(x - m_pressPoint[0]), dy = float(y - m_pressPoint[1]);
    ed.SnapOffset(dx, dy, z, snapNow);
    ed.OffsetSelection(dx, dy, z);
    pg.lastDx = dx;
    pg.lastDy = dy;
    pg.moved = true;
  };
  switch (pg.mode) {
    case PanelGesture::kEdge: {
      int px = x, py = y, qx = m_pressPoint[0], qy = m_pressPoint[1];
      SnapToGrid(&px, &py);
      SnapToGrid(&qx, &qy);
      const RectF a = EdgeArea(pg, float(px - qx), float(py - qy));
      if (CInstCustom* m = ed.GetModule().AsModule()) m->SetFrontPanelArea(a.X / z, a.Y / z, a.Width / z, a.Height / z);
      UpdateNow();
      break;
    }
    case PanelGesture::kOneItem: {
      if (pg.resize) {
        int px = x, py = y;
        SnapToGrid(&px, &py);
        ed.ResizeSelectedItem(float(px - pg.originX), float(py - pg.originY), z);
      } else {
        moveLive(snap);
      }
      PaintRect(moduleArea);
      break;
    }
    case PanelGesture::kMove: {
      if (x == m_lastPoint[0] && y == m_lastPoint[1]) break;
      moveLive(snap && !pg.editPending);
      pg.editPending = false;
      PaintRect(moduleArea);
      break;
    }
    case PanelGesture::kMarquee: {
      const Rect before = Joined(Grown(m_rubberRect, 2), ed.GetRepaintRect(z, ox, oy));
      MarqueeFromPress(*this, pg, f, x, y);
      m_rubberRect = Normalised(m_pressPoint[0], m_pressPoint[1], x, y);
      PaintRect(Joined(before, Joined(Grown(m_rubberRect, 2), ed.GetRepaintRect(z, ox, oy))));
      break;
    }
    default:
      break;
  }
  m_lastPoint[0] = x;
  m_lastPoint[1] = y;
  return true;
}

bool CSchematicWnd::EndPanelDrag(unsigned f, int x, int y) {
  if (!m_panelDrag) return false;
  FrontPanelEditor& ed = m_panelEditor;
  PanelGesture pg = m_panelGesture;
  m_panelGesture = PanelGesture();
  m_panelDrag = false;
  m_leftDown = false;
  if (m_wnd && m_wnd->HasCapture()) m_wnd->ReleaseCapture();
  ed.SetModule(ed.GetModule());
  const float z = m_modifier.GetZoom();
  const bool snap = !(f & MK_CONTROL);
  InstRef mod = ed.GetModule();
  // The live move taken back, then done again as one action.
  auto recordMove = [&]() {
    if (!pg.moved) return;
    ed.OffsetSelection(-pg.lastDx, -pg.lastDy, z);
    float dx = float(x - m_pressPoint[0]), dy = float(y - m_pressPoint[1]);
    ed.SnapOffset(dx, dy, z, snap);
    if (dx != 0 || dy != 0) {
      DoAction(new ActOffsetGuiSelection(&m_modifier, ed.Selection(), dx, dy));
    }
  };
  switch (pg.mode) {
    case PanelGesture::kEdge: {
      int px = x, py = y, qx = m_pressPoint[0], qy = m_pressPoint[1];
      SnapToGrid(&px, &py);
      SnapToGrid(&qx, &qy);
      DoAction(new ActResizeGuiClientArea(&m_modifier, mod, pg.areaAtPress,
                                          EdgeArea(pg, float(px - qx), float(py - qy))));
      break;
    }
    case PanelGesture::kOneItem: {
      if (!pg.resize) {
        recordMove();
        break;
      }
      if (ed.GetSelectionCount() != 1) break;
      int px = x, py = y;
      SnapToGrid(&px, &py);
      ed.ResizeSelectedItem(float(px - pg.originX), float(py - pg.originY), z);
      CInst* item = ed.Selection()[0];
      const RectF now = GetItemArea(item);
      ResizeItem(item, pg.areaAtPress.Width, pg.areaAtPress.Height, 1.0f);
      if (now.Width != pg.areaAtPress.Width || now.Height != pg.areaAtPress.Height) {
        DoAction(new ActResizeGuiObject(&m_modifier, item, now.Width, now.Height));
      }
      break;
    }
    case PanelGesture::kMove:
      recordMove();
      break;
    case PanelGesture::kMarquee: {
      MarqueeFromPress(*this, pg, f, x, y);
      m_rubberRect = Rect();
      break;
    }
    default:
      break;
  }
  UpdateNow();
  return true;
}

bool CSchematicWnd::PanelContextMenu(const InstRef& module, int x, int y) {
  if (m_panelDrag || !module.IsModule()) return false;
  m_panelEditor.SetModule(module);
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  if (!m_panelEditor.IsOverPanel(sx, sy, z) || !m_panelEditor.RightClickWirelessPanel(sx, sy, z)) return false;
  RepaintSelection();
  Menu menu;
  const unsigned fwd = m_panelEditor.CanBringForward() ? 0u : unsigned(Menu::kDisabled);
  const unsigned back = m_panelEditor.CanSendBackward() ? 0u : unsigned(Menu::kDisabled);
  menu.AppendItem(kToFront, "Bring to Front", fwd);
  menu.AppendItem(kForward, "Bring Forward", fwd);
  menu.AppendItem(kToBack, "Send to Back", back);
  menu.AppendItem(kBackward, "Send Backward", back);
  m_menuShown = true;
  int id = 0;
  if (m_trackMenu) id = m_trackMenu(menu, x, y);
  else if (m_wnd) id = m_wnd->TrackPopupMenu(menu, x, y);
  if (id && menu.FindItem(id) && menu.IsEnabled(id)) PanelCommand(id);
  return true;
}

bool CSchematicWnd::PanelDoubleClick(const InstRef& module, int x, int y) {
  if (!module.IsModule()) return false;
  m_panelEditor.SetModule(module);
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  Bitmap scratch(1, 1, PixelFormat32bppPARGB);
  Graphics sg(&scratch);
  if (m_panelEditor.IsOverReadout(sx, sy, z, &sg)) return false;
  CInst* item = m_panelEditor.HitTestItem(sx, sy, z);
  if (!item || !module.IsEditableModule()) return false;
  // The module holding the item is shown selected in the level that contains it.
  CInstCustom* holder = item->GetParent();
  CInstCustom* level = holder ? holder->GetParent() : nullptr;
  if (!level) return false;
  m_modifier.ShowModule(InstRef(level));
  m_modifier.Select(InstRef(holder), true);
  UpdateNow();
  return true;
}

void CSchematicWnd::PanelCommand(int id) {
  const WirelessPanelRef t = GetPanelEditorItem();
  if (t.IsEmpty()) return;
  int index = -1;
  switch (id) {
    case kToFront: if (m_panelEditor.CanBringForward()) index = t.GetLastIndex(); break;
    case kForward: if (m_panelEditor.CanBringForward()) index = t.GetOrderIndex() + 1; break;
    case kToBack: if (m_panelEditor.CanSendBackward()) index = 0; break;
    case kBackward: if (m_panelEditor.CanSendBackward()) index = t.GetOrderIndex() - 1; break;
    default: break;
  }
  if (index < 0) return;
  DoAction(new ActReorderGuiItem(&m_modifier, t, int16_t(index)));
}

bool CSchematicWnd::NudgePanelItems(int vk) {
  if (vk != VK_LEFT && vk != VK_RIGHT && vk != VK_UP && vk != VK_DOWN) return false;
  if (!CanEditPanel()) return false;
  InstRef mod = m_panelEditor.GetModule();
  if (!m_modifier.IsSelected(mod.Get()) || !mod.IsModule()) return false;
  m_panelEditor.SetModule(mod);
  if (m_panelEditor.GetSelectionCount() == 0) return false;
  const float z = m_modifier.GetZoom();
  const bool ctrl = IsKeyDown(VK_CONTROL), shift = IsKeyDown(VK_SHIFT);
  float step = z;
  if (ctrl && shift) step = 1.0f;
  else if (ctrl) step = z / CoreSettings().defaultZoom;  // the store the header's default zoom sets
  m_panelEditor.SetAnchor(z);
  float dx = 0, dy = 0;
  if (vk == VK_LEFT) dx = -step;
  if (vk == VK_RIGHT) dx = step;
  if (vk == VK_UP) dy = -step;
  if (vk == VK_DOWN) dy = step;
  m_panelEditor.SnapOffset(dx, dy, z, !ctrl);
  if (dx != 0 || dy != 0) {
    DoAction(new ActOffsetGuiSelection(&m_modifier, m_panelEditor.Selection(), dx, dy));
    UpdateNow();
  }
  return true;
}

void CSchematicWnd::DrawPanelOverlays(Graphics* g) {
  if (!g || !CanEditPanel()) return;
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  InstRef edited = m_panelEditor.GetModule();
  if (m_modifier.IsSelected(edited.Get()) && edited.IsModule() && edited.AsModule()->FindPanelComponent()) {
    m_panelEditor.SetModule(edited);
    m_panelEditor.Draw(g, z, ox, oy);
  }
  for (const InstRef& r : m_modifier.Selection()) {
    if (r == edited || !r.IsModule() || !r.AsModule()->FindPanelComponent()) continue;
    FrontPanelEditor temp(r);
    temp.Draw(g, z, ox, oy);
  }
}

// Front-panel gestures of the schematic window: on the panel of a selected module of an
// editable level (also in run mode, where the level is not locked and editing is allowed), a left press starts one of five modes (panel edge resize, readout click,
// item resize, move, marquee); moves change the panel live; the release takes the live change
// back and repeats it as one undoable action. Right presses open the ordering menu of wireless
// panels, arrow keys nudge the selected items.
#include <algorithm>
#include <cmath>

#include "core/synth.h"
#include "editor/actions.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/keyboard.h"

using namespace qv;

namespace {
enum PanelCommands { kToFront = 32880, kToBack = 32881, kForward = 32882, kBackward = 32883 };
}  // namespace

bool CSchematicWnd::PanelPress(unsigned f, int x, int y) {
  m_panelGesture = PanelGesture();
  if (!CanEditPanel()) return false;
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  // The panel edited is that of a selected module under the point (or whose edge is).
  InstRef target;
  for (auto it = m_modifier.Selection().rbegin(); it != m_modifier.Selection().rend(); ++it) {
    if (!it->IsModule() || !it->AsModule()->FindPanelComponent()) continue;
    FrontPanelEditor probe(*it);
    if (probe.IsOverPanel(sx, sy, z)) {
      target = *it;
      break;
    }
  }
  if (!target) return false;
  m_panelEditor.SetModule(target);
  FrontPanelEditor& ed = m_panelEditor;
  PanelGesture& pg = m_panelGesture;
  const int edge = ed.HitTestPanelEdge(sx, sy, z);
  if (edge != -1) {
    pg.mode = PanelGesture::kEdge;
    pg.edge = edge;
    PixelRect a = target.GetFrontPanelRect(z);
    pg.areaAtPress = RectF(a.x, a.y, a.w, a.h);
  } else {
    auto g = ClientGraphics();
    Bitmap scratch(1, 1, PixelFormat32bppPARGB);
    Graphics sg(&scratch);
    if (ed.IsOverReadout(sx, sy, z, g ? g.get() : &sg)) {
      AppSettings& st = GetAppSettings();
      st.measurementsInPixels = !st.measurementsInPixels;
      UpdateNow();
      return true;
    }
    if (ed.IsOverResizeHandle(sx, sy, z) && ed.GetSelectionCount() == 1) {
      pg.mode = PanelGesture::kItemResize;
      pg.areaAtPress = GetItemArea(ed.Selection()[0]);
      float ox = 0, oy = 0;
      m_modifier.GetViewOffset(&ox, &oy);
      ed.GetSelectionWindowOrigin(z, ox, oy, &pg.originX, &pg.originY);
    } else if (ed.ClickSelect(f, sx, sy, z, IsKeyDown(VK_MENU))) {
      pg.mode = PanelGesture::kMove;
      ed.SetAnchor(z);
    } else {
      pg.mode = PanelGesture::kMarquee;
      if (!(f & MK_SHIFT)) ed.SelectItems({}, false);
      pg.stored = ed.Selection();
    }
  }
  m_panelDrag = true;
  m_leftDown = true;
  m_pressPoint[0] = m_lastPoint[0] = x;
  m_pressPoint[1] = m_lastPoint[1] = y;
  if (m_wnd) m_wnd->SetCapture();
  UpdateNow();
  return true;
}

namespace {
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
}  // namespace

bool CSchematicWnd::PanelMove(unsigned f, int x, int y) {
  if (!m_panelDrag) return false;
  FrontPanelEditor& ed = m_panelEditor;
  PanelGesture& pg = m_panelGesture;
  ed.SetModule(ed.GetModule());
  const float z = m_modifier.GetZoom();
  const bool snap = !(f & MK_CONTROL);
  const float dx = float(x - m_pressPoint[0]), dy = float(y - m_pressPoint[1]);
  switch (pg.mode) {
    case PanelGesture::kEdge: {
      const RectF a = EdgeArea(pg, dx, dy);
      if (CInstCustom* m = ed.GetModule().AsModule()) m->SetFrontPanelArea(a.X / z, a.Y / z, a.Width / z, a.Height / z);
      break;
    }
    case PanelGesture::kItemResize:
      ed.ResizeSelectedItem(float(x - pg.originX), float(y - pg.originY), z);
      break;
    case PanelGesture::kMove: {
      if (pg.moved) ed.OffsetSelection(-pg.lastDx, -pg.lastDy, z);
      float ox = dx, oy = dy;
      ed.SnapOffset(ox, oy, z, snap);
      ed.OffsetSelection(ox, oy, z);
      pg.lastDx = ox;
      pg.lastDy = oy;
      pg.moved = true;
      break;
    }
    case PanelGesture::kMarquee: {
      int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
      ToSchematic(m_pressPoint[0], m_pressPoint[1], &sx0, &sy0);
      ToSchematic(x, y, &sx1, &sy1);
      ed.SelectItems(pg.stored, false);
      ed.MarqueeSelect(std::min(sx0, sx1), std::min(sy0, sy1), std::max(sx0, sx1), std::max(sy0, sy1), z,
                       IsKeyDown(VK_SHIFT) || (f & MK_SHIFT), GetAppSettings().dragSelectEnclose);
      break;
    }
    default:
      break;
  }
  m_lastPoint[0] = x;
  m_lastPoint[1] = y;
  UpdateNow();
  return true;
}

bool CSchematicWnd::PanelRelease(unsigned f, int x, int y) {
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
  const float dx = float(x - m_pressPoint[0]), dy = float(y - m_pressPoint[1]);
  InstRef mod = ed.GetModule();
  switch (pg.mode) {
    case PanelGesture::kEdge: {
      auto* a = new ActResizeGuiClientArea(&m_modifier, mod, pg.areaAtPress, EdgeArea(pg, dx, dy));
      DoAction(a);
      break;
    }
    case PanelGesture::kItemResize: {
      if (ed.GetSelectionCount() != 1) break;
      CInst* item = ed.Selection()[0];
      const RectF now = GetItemArea(item);
      ResizeItem(item, pg.areaAtPress.Width, pg.areaAtPress.Height, 1.0f);
      if (now.Width != pg.areaAtPress.Width || now.Height != pg.areaAtPress.Height) {
        auto* a = new ActResizeGuiObject(&m_modifier, item, now.Width, now.Height);
        a->module = mod;
        DoAction(a);
      }
      break;
    }
    case PanelGesture::kMove: {
      if (!pg.moved) break;
      ed.OffsetSelection(-pg.lastDx, -pg.lastDy, z);
      float ox = dx, oy = dy;
      ed.SnapOffset(ox, oy, z, snap);
      if (ox != 0 || oy != 0) {
        auto* a = new ActOffsetGuiSelection(&m_modifier, ed.Selection(), ox, oy);
        a->module = mod;
        DoAction(a);
      }
      break;
    }
    case PanelGesture::kMarquee: {
      int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
      ToSchematic(m_pressPoint[0], m_pressPoint[1], &sx0, &sy0);
      ToSchematic(x, y, &sx1, &sy1);
      ed.SelectItems(pg.stored, false);
      ed.MarqueeSelect(std::min(sx0, sx1), std::min(sy0, sy1), std::max(sx0, sx1), std::max(sy0, sy1), z,
                       IsKeyDown(VK_SHIFT) || (f & MK_SHIFT), GetAppSettings().dragSelectEnclose);
      break;
    }
    default:
      break;
  }
  UpdateNow();
  return true;
}

bool CSchematicWnd::PanelRightPress(unsigned, int x, int y) {
  if (!CanEditPanel() || m_panelDrag) return false;
  // The edited module may have gone since: only a selected one is looked at.
  InstRef mod = m_panelEditor.GetModule();
  if (!m_modifier.IsSelected(mod.Get()) || !mod.IsModule()) return false;
  m_panelEditor.SetModule(mod);
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  if (!m_panelEditor.IsOverPanel(sx, sy, z)) return false;
  if (!m_panelEditor.RightClickWirelessPanel(sx, sy, z)) return false;
  UpdateNow();
  if (!m_wnd) return true;
  Menu menu;
  const unsigned fwd = m_panelEditor.CanBringForward() ? 0u : unsigned(Menu::kDisabled);
  const unsigned back = m_panelEditor.CanSendBackward() ? 0u : unsigned(Menu::kDisabled);
  menu.AppendItem(kToFront, "Bring to Front", fwd);
  menu.AppendItem(kForward, "Bring Forward", fwd);
  menu.AppendItem(kToBack, "Send to Back", back);
  menu.AppendItem(kBackward, "Send Backward", back);
  m_menuShown = true;
  const int id = m_wnd->TrackPopupMenu(menu, x, y);
  m_menuShown = false;
  if (id) PanelCommand(id);
  return true;
}

void CSchematicWnd::PanelCommand(int id) {
  const WirelessPanelRef t = m_panelEditor.GetMenuTarget();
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
  auto* a = new ActReorderGuiItem(&m_modifier, t, int16_t(index));
  a->module = m_panelEditor.GetModule();
  DoAction(a);
}

bool CSchematicWnd::PanelArrowKey(int vk) {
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
  else if (ctrl) step = z / GetAppSettings().defaultZoom;
  m_panelEditor.SetAnchor(z);
  float dx = 0, dy = 0;
  if (vk == VK_LEFT) dx = -step;
  if (vk == VK_RIGHT) dx = step;
  if (vk == VK_UP) dy = -step;
  if (vk == VK_DOWN) dy = step;
  m_panelEditor.SnapOffset(dx, dy, z, !ctrl);
  if (dx != 0 || dy != 0) {
    auto* a = new ActOffsetGuiSelection(&m_modifier, m_panelEditor.Selection(), dx, dy);
    a->module = mod;
    DoAction(a);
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

// Mouse input of the schematic window: front-panel routing (run mode) and the presses that
// start the editor's drags. The editor's own roads (rubber band, moves, links, resizing)
// are started by its handlers where the shown module may be edited.
#include <cstdlib>

#include "core/inst.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"

using namespace qv;

namespace {

// One remembered point for every WM_MOUSEMOVE of the process.
int g_lastMove[2] = {-100000, -100000};

}  // namespace

void CSchematicWnd::ChooseCursor(unsigned, int x, int y) {
  if (!m_wnd) return;
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  InstRef hit = m_modifier.HitTestComponent(sx, sy, false);
  if (hit && hit.HitTest(float(sx), float(sy), z)) m_wnd->SetCursor(hit.GetPanelCursor(float(sx) / z, float(sy) / z));
  else m_wnd->SetCursor(kCursorArrow);
}

void CSchematicWnd::OnLButtonDown(unsigned f, int x, int y) {
  m_tip.Relay(CZTToolTipCtrl::kLButtonDown);
  if (m_swallowNextPress) {
    m_swallowNextPress = false;
    return;
  }
  m_swallowDblClk = false;
  if (m_wnd && !m_wnd->HasFocus()) m_bForcePaint = true;
  if (m_menuShown) {
    m_menuShown = false;
    UpdateNow();
  }
  if (m_wnd) m_wnd->SetFocus();
  m_leftDown = true;
  m_pressPoint[0] = m_lastPoint[0] = x;
  m_pressPoint[1] = m_lastPoint[1] = y;
  if (IsKeyDown(0x20)) {  // the space bar arms panning
    m_panArmed = true;
    if (m_wnd) m_wnd->SetCapture();
    return;
  }
  if (m_hoveredButton != -1) {
    m_buttonPressPending = true;
    return;
  }
  if (PanelPress(f, x, y)) return;
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  InstRef item = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
  if (!item) {
    if ((f & MK_RBUTTON) || IsKeyDown(0x20)) m_panArmed = true;
    ChooseCursor(f, x, y);
    return;
  }
  const float z = m_modifier.GetZoom();
  const bool panel = item.HitTest(float(sx), float(sy), z);
  const bool run = m_modifier.IsRunMode();
  if (!run && !panel) {
    if (!m_modifier.IsSelected(item.Get()) && (CanEdit() || CanEditPanel())) {
      m_modifier.ClearSelection();
      m_modifier.Select(item.Get());
    }
  }
  if (panel && (!run || item.IsModule())) {
    CSynth* s = Synth();
    GuiLockGuard lock(s);
    auto g = ClientGraphics();
    if (!m_captureSet) {
      m_captureItem = item;
      m_captureSet = true;
      m_panelCapture = true;
      if (m_wnd) m_wnd->SetCapture();
    }
    item.SendPanelLeftDown(sx, sy, z, g.get());
  }
  ChooseCursor(f, x, y);
}

void CSchematicWnd::OnMouseMove(unsigned f, int x, int y) {
  if (g_lastMove[0] == x && g_lastMove[1] == y) return;
  g_lastMove[0] = x;
  g_lastMove[1] = y;
  m_tip.Relay(CZTToolTipCtrl::kMouseMove);
  if (PanelMove(f, x, y)) return;
  CSynth* s = Synth();
  s ? s->LockGui() : void();
  auto g = ClientGraphics();
  m_prevPoint[0] = m_lastPoint[0];
  m_prevPoint[1] = m_lastPoint[1];
  m_lastPoint[0] = x;
  m_lastPoint[1] = y;
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  if (m_hoverSet && !m_captureSet) m_hoverPanelItem.SendPanelMove(sx, sy, z, g.get());
  if (!m_moving) {
    InstRef hit = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
    if (hit) {
      if (hit != m_hoverPanelItem || !m_hoverSet) {
        ShowItemTip(hit);
        if (!m_modifier.IsRunMode() || hit.IsModule()) {
          // While an item holds the capture, moves go to it alone.
          if (!m_captureSet) hit.SendPanelMove(sx, sy, z, g.get());
          m_hoverPanelItem = hit;
          m_hoverSet = true;
        }
      }
    } else {
      m_hoverSet = false;
      m_hoverPanelItem.Clear();
    }
  } else {
    m_hoverSet = false;
    m_hoverPanelItem.Clear();
  }
  if (m_captureSet) {
    m_captureItem.SendPanelCaptureMove(sx, sy, z, g.get());
    g.reset();
    s ? s->UnlockGui() : void();
    return;
  }
  ChooseCursor(f, x, y);
  if (!m_hoverSet && !m_captureSet && m_wnd && m_wnd->HasCapture() && !m_panArmed) m_wnd->ReleaseCapture();
  g.reset();
  s ? s->UnlockGui() : void();
}

void CSchematicWnd::OnLButtonUp(unsigned f, int x, int y) {
  if (PanelRelease(f, x, y)) return;
  CSynth* s = Synth();
  GuiLockGuard lock(s);
  auto g = ClientGraphics();
  const bool hadCapture = m_captureSet;
  m_captureSet = false;  // the capture-changed notice must not see it as still held
  if (m_wnd) m_wnd->ReleaseCapture();
  m_captureSet = hadCapture;
  m_prevPoint[0] = m_lastPoint[0];
  m_prevPoint[1] = m_lastPoint[1];
  m_lastPoint[0] = x;
  m_lastPoint[1] = y;
  const float z = m_modifier.GetZoom();
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  if (m_captureSet) {
    m_captureSet = false;
    m_panelCapture = false;
    m_captureItem.SendPanelCaptureLeftUp(sx, sy, z, g.get());
    m_captureItem.SendPanelLeftUp(sx, sy, z, g.get());
    m_repaintPending = true;
    m_modifier.ReleasePanelCaptures();
  } else if (m_hoveredButton != -1 && m_buttonPressPending) {
    m_swallowDblClk = true;
    m_buttonPressPending = false;
  } else {
    ChooseCursor(f, x, y);
    InstRef hit = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
    if (hit && hit.HitTest(float(sx), float(sy), z)) hit.SendPanelLeftUp(sx, sy, z, g.get());
  }
  m_panArmed = false;
  m_leftDown = false;
  m_moveSet.clear();
}

void CSchematicWnd::OnRButtonDown(unsigned f, int x, int y) {
  m_tip.Relay(CZTToolTipCtrl::kRButtonDown);
  // Panel messages run under the GUI lock (device MIDI runs on its thread under it); menus
  // open with it released.
  CSynth* s = Synth();
  bool taken = false;
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  if (!m_resizing && !m_linkDrag && !m_captureSet && ConnectorTypePress(x, y)) return;
  if (PanelRightPress(f, x, y)) return;
  if (!m_resizing && !m_linkDrag && !m_captureSet) {
    InstRef item = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
    if (item && item.HitTest(float(sx), float(sy), z) && (!m_modifier.IsRunMode() || item.IsModule())) {
      GuiLockGuard lock(s);
      auto g = ClientGraphics();
      if (!m_captureSet) {
        m_captureItem = item;
        m_captureSet = true;
      }
      item.SendPanelRightDown(sx, sy, z, g.get());
      taken = true;
    }
  }
  if (RunningModeFlags::exportedProgram && !taken) {
    m_captureSet = false;
    if (m_ownerRButtonDown) m_ownerRButtonDown(0, x, y);
  }
}

void CSchematicWnd::OnRButtonUp(unsigned, int x, int y) {
  m_panArmed = false;
  if (m_panelDrag || !m_captureSet) return;
  CSynth* s = Synth();
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  {
    GuiLockGuard lock(s);
    auto g = ClientGraphics();
    m_captureItem.SendPanelRightUp(sx, sy, m_modifier.GetZoom(), g.get());
  }
  if (!s || !s->m_pCaptureHolder) m_captureSet = false;
  RepaintAll();
  if (m_wnd) m_wnd->Invalidate();
}

void CSchematicWnd::OnLButtonDblClk(unsigned f, int x, int y) {
  if (m_swallowDblClk) {
    m_swallowDblClk = false;
    return;
  }
  if ((f & MK_SHIFT) && (f & MK_CONTROL) && IsKeyDown(0x12)) {
    m_whiteBackground = !m_whiteBackground;
    UpdateNow();
  }
  if (m_hoveredButton != -1 || m_linkDrag || m_hoverLink) return;
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  InstRef item = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
  if (!item) {
    if (CanEdit() || CanEditPanel()) {
      // At the top level there is no level to go up to: the double-click acts as two presses.
      OnLButtonDown(f, x, y);
      OnLButtonDown(f, x, y);
    }
    return;
  }
  if (item.HitTest(float(sx), float(sy), z) && (!m_modifier.IsRunMode() || item.IsModule())) {
    GuiLockGuard lock(Synth());
    auto g = ClientGraphics();
    m_leftDown = true;
    if (!m_captureSet) {
      m_captureItem = item;
      m_captureSet = true;
      m_panelCapture = true;
      if (m_wnd) m_wnd->SetCapture();
    }
    item.SendPanelLeftDown(sx, sy, z, g.get());
    item.SendPanelLeftDoubleClick(sx, sy, z, g.get());
  }
}

void CSchematicWnd::OnRButtonDblClk(unsigned f, int x, int y) {
  if (m_hoverLink) return;
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  InstRef item = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
  if (item && item.HitTest(float(sx), float(sy), z)) {
    GuiLockGuard lock(Synth());
    auto g = ClientGraphics();
    if (!m_captureSet) {
      m_captureItem = item;
      m_captureSet = true;
    }
    item.SendPanelRightDown(sx, sy, z, g.get());
    item.SendPanelRightDoubleClick(sx, sy, z, g.get());
  }
}

void CSchematicWnd::OnMButtonDown(unsigned, int, int) { m_tip.Relay(CZTToolTipCtrl::kMButtonDown); }

void CSchematicWnd::OnKillFocus() {
  if (m_captureSet) {
    m_captureSet = false;
    m_panelCapture = false;
    int sx = 0, sy = 0;
    ToSchematic(m_lastPoint[0], m_lastPoint[1], &sx, &sy);
    GuiLockGuard lock(Synth());
    auto g = ClientGraphics();
    m_captureItem.SendPanelCaptureLeftUp(sx, sy, m_modifier.GetZoom(), g.get());
  }
  if (m_wnd && m_wnd->HasCapture()) {
    const bool keep = m_captureSet;
    m_wnd->ReleaseCapture();
    m_captureSet = keep;
  }
  m_panArmed = false;
  m_hoverLink = false;
  m_leftDown = false;
  m_moveSet.clear();
  if (!m_bBuffersStale) {
    RepaintAll();
    if (m_wnd) m_wnd->Invalidate();
  }
  m_bForcePaint = true;
  if (RunningModeFlags::exportedProgram) NotifyParent(3);
}

// Mouse input of the schematic window: front-panel routing (run mode) and the presses that
// start the editor's drags. The editor's own roads (rubber band, moves, links, resizing)
// are started by its handlers where the shown module may be edited.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/inst.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"

using namespace qv;

namespace {

// A press on a link of an editable level (also in run mode, where no hover marks it): the
// link becomes the hovered link; Ctrl deletes it, Shift straightens it, else a bend point is
// dragged. False when no link lies under the point.
bool LinkPress(CSchematicWnd& w, unsigned f, int x, int y) {
  CLink* link = nullptr;
  if (!w.CanEdit() || !w.HitLink(x, y, &link)) return false;
  if (w.m_hoveredLink != link) {
    if (w.m_hoveredLink) w.RepaintLinkArea(w.m_hoveredLink);
    w.m_hoveredLink = link;
  }
  if (f & MK_CONTROL) {
    w.DeleteHoveredLink();
  } else if (f & MK_SHIFT) {
    w.StraightenLink();
  } else {
    w.BeginBend(x, y);
    w.m_linkPointDrag = true;
    if (w.Wnd()) w.Wnd()->SetCapture();
  }
  return true;
}

}  // namespace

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
    BeginPan(true);
    return;
  }
  if (m_hoveredButton != -1) {
    m_buttonPressPending = true;
    return;
  }
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  InstRef item = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
  // On the panel of a selected module edited in place (not its resize corner): a panel drag.
  if (item && !m_linkPointDrag && !item.HitResizeCorner(float(sx), float(sy), m_modifier.GetZoom()) &&
      PanelPress(item, f, x, y)) {
    ChooseCursor(f, x, y);
    return;
  }
  if (!item) {
    if (LinkPress(*this, f, x, y)) {
    } else if ((f & MK_RBUTTON) || IsKeyDown(0x20)) {
      BeginPan(false);
    } else if (CanEdit() || CanEditPanel()) {
      // A band on empty space; without Shift it replaces the selection.
      if (!(f & MK_SHIFT) && !m_modifier.Selection().empty()) {
        m_modifier.ClearSelection(true);
        UpdateNow();
      }
      BeginRubberBand(x, y);
    }
    ChooseCursor(f, x, y);
    return;
  }
  const float z = m_modifier.GetZoom();
  const bool run = m_modifier.IsRunMode();
  if (!run && CanEdit() && !m_modifier.IsSelected(item.Get()) && !InPanelEditArea(item, sx, sy) &&
      !item.HitResizeCorner(float(sx), float(sy), z)) {
    // A link passing over an unselected item, away from the connectors that start link drags,
    // is pressed as on empty space.
    const int n = item.ConnectorAt(sx, sy, z);
    const bool linkDragAhead = n >= 0 && (item.IsOutputNumber(n) || item.InputHasLinks(n));
    if (!linkDragAhead && LinkPress(*this, f, x, y)) {
      ChooseCursor(f, x, y);
      return;
    }
  }
  const bool panel = item.HitTest(float(sx), float(sy), z);
  // Outside run mode a press off the panel and off the name label selects: Shift toggles the
  // item, else an unselected item becomes the only one.
  InstRef labelled;
  if (!run && !panel && (CanEdit() || CanEditPanel()) && !(LabelUnder(f, x, y, &labelled) && labelled == item)) {
    if (f & MK_SHIFT) {
      m_modifier.ToggleSelect(item);
      UpdateNow();
    } else if (!m_modifier.IsSelected(item.Get())) {
      // The old and the new selection's areas are copied to the screen at once.
      GuiLockGuard lock(Synth());
      const qv::Rect before = GetSelectionRect(true);
      m_modifier.ClearSelection();
      m_modifier.Select(item.Get());
      if (m_screenBuffer.GetGraphics()) {
        for (const qv::Rect& r : {before, GetSelectionRect(true)})
          if (r.Width > 0 && r.Height > 0) PaintRect(r);
      }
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
  } else if (CanEdit()) {
    EditorPress(item, f, x, y);
  }
  ChooseCursor(f, x, y);
}

// The editor's press on an item outside its panel: a link drag from a connector (outside
// run mode), a resize from the corner of the one selected item, the name editor from the name
// label, the properties switch from the properties box, else a move of the selection.
void CSchematicWnd::EditorPress(const InstRef& item, unsigned flags, int x, int y) {
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  const bool corner = item.HitResizeCorner(float(sx), float(sy), z);
  if (!corner && !m_modifier.IsRunMode()) {
    const int n = item.ConnectorAt(sx, sy, z);
    float cx = 0, cy = 0, wx = 0, wy = 0;
    if (n >= 0 && item.IsOutputNumber(n)) {
      item.GetConnectorCentre(n, z, &cx, &cy);
      m_modifier.ToWindowPoint(cx, cy, &wx, &wy);
      m_linkFrom = item;
      m_linkFromConnector = n;
      m_linkPickedUp = false;
      StartLinkDrag(int(std::lround(wx)), int(std::lround(wy)), x, y);
      return;
    }
    if (n >= 0 && item.InputHasLinks(n)) {
      CLink* l = item.GetLastInLink(n);
      CInstOutput* o = l ? l->GetStart() : nullptr;
      if (o && o->GetOwner()) {
        InstRef start(o->GetOwner());
        const int sn = start.GetInputCount() + o->GetIndex();
        start.GetConnectorCentre(sn, z, &cx, &cy);
        m_modifier.ToWindowPoint(cx, cy, &wx, &wy);
        m_linkFrom = start;
        m_linkFromConnector = sn;
        m_linkPickedUp = true;
        StartLinkDrag(int(std::lround(wx)), int(std::lround(wy)), x, y);
        return;
      }
    }
  }
  if (corner && m_modifier.Selection().size() == 1) {
    UpdateNow();
    StartResizeDrag();
    return;
  }
  if (!corner && LabelPress(flags, x, y)) return;  // a press on the name label renames
  if (!corner && PropertiesBoxPress(item, flags, x, y)) return;
  m_moveSet.clear();  // the selection moves
  BeginMove(x, y);
  if (m_moveSet.size() == 1) ProposeAutoLinks();
}

void CSchematicWnd::OnMouseMove(unsigned f, int x, int y) {
  // A repeated move to the same point is dropped; the point is this window's own and is
  // forgotten when the pointer leaves, so coming back to the same point is a move again.
  if (m_lastMove[0] == x && m_lastMove[1] == y) return;
  m_lastMove[0] = x;
  m_lastMove[1] = y;
  // One waiting timer runs first, so that the timers keep running while the mouse moves fast
  // (not as a partner host's plug-in, whose host runs the loop).
  if (!RunningModeFlags::partnerHost) DispatchOneWaitingTimer();
  m_tip.Relay(CZTToolTipCtrl::kMouseMove);
  if (PanelDragStep(f, x, y)) return;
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
  m_moveNoticeTo = nullptr;
  if (m_hoverSet && !m_captureSet) {
    m_hoverPanelItem.SendPanelMove(sx, sy, z, g.get());
    m_moveNoticeTo = m_hoverPanelItem.Get();
  }
  if (!m_moving) {
    InstRef hit = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
    if (hit) {
      if (hit != m_hoverPanelItem || !m_hoverSet) {
        if (!m_modifier.IsRunMode() || hit.IsModule()) {
          // While an item holds the capture, moves go to it alone.
          if (!m_captureSet) {
            hit.SendPanelMove(sx, sy, z, g.get());
            m_moveNoticeTo = hit.Get();
          }
          m_hoverPanelItem = hit;
          m_hoverSet = true;
          if (m_wnd && !m_leaveTracking) {  // one leave notice for the hovered item
            m_wnd->TrackMouseLeave();
            m_leaveTracking = true;
          }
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
    HideToolTip();
    m_captureItem.SendPanelCaptureMove(sx, sy, z, g.get());
    g.reset();
    s ? s->UnlockGui() : void();
    return;
  }
  if (!CanEditPanel()) HideToolTip();
  if (m_moving || m_linkDrag || m_resizing || m_linkPointDrag) {
    g.reset();
    if (m_moving) MoveStep(f, m_prevPoint[0], m_prevPoint[1], x, y);
    else if (m_linkDrag) LinkDragStep(m_prevPoint[0], m_prevPoint[1], x, y);
    else if (m_resizing) ResizeStep(m_prevPoint[0], m_prevPoint[1], x, y);
    else BendStep(x, y);
    s ? s->UnlockGui() : void();
    return;
  }
  if (m_leftDown && m_panArmed && m_rubberRect.IsEmptyArea()) {
    // Panning: the view follows the mouse, painted from the snapshot at low zooms.
    g.reset();
    if (m_wnd && !m_wnd->HasCapture()) m_wnd->SetCapture();
    m_rubberBand = false;
    ChooseCursor(f, x, y);
    PanStep(x, y);
    s ? s->UnlockGui() : void();
    return;
  }
  if (m_rubberBand) {  // (the items under the band have had their moves above)
    g.reset();
    RubberBandStep(x, y, m_prevPoint[0], m_prevPoint[1]);
    m_moveNoticeTo = nullptr;
    s ? s->UnlockGui() : void();
    return;
  }
  OnSetCursor();  // as the cursor notice before the move: the remembered cursor, the status
  ChooseCursor(f, x, y);
  // The hover chain: action buttons and connectors (outside run mode), panels, links.
  if (!m_modifier.IsRunMode()) {
    UpdateButtonHover(f, x, y);
    UpdateConnectorHighlight(f, x, y);
  }
  UpdatePanelHover(f, x, y);
  if (!m_modifier.IsRunMode()) {
    UpdateLinkHover(f, x, y);
    UpdateToolTip(x, y);
    UpdateLabelHover(f, x, y);
  }
  m_moveNoticeTo = nullptr;
  if (!m_hoverSet && !m_captureSet && m_wnd && m_wnd->HasCapture() && !m_panArmed) m_wnd->ReleaseCapture();
  g.reset();
  s ? s->UnlockGui() : void();
}

void CSchematicWnd::OnLButtonUp(unsigned f, int x, int y) {
  if (EndPanelDrag(f, x, y)) return;
  if (m_rubberBand) {
    m_lastPoint[0] = x;
    m_lastPoint[1] = y;
    EndRubberBand(f);
    m_leftDown = false;
    return;
  }
  CSynth* s = Synth();
  bool repaint = true;  // outside run mode the window is painted after the release
  // A drag or an action button ends once the release's hold and drawing are given back: its
  // action may open a box (a refusal, a dialog), which must neither hold device MIDI nor leave
  // the window unpainted behind it.
  enum { kNoEnd, kMoveEnd, kButtonEnd, kLinkEnd, kResizeEnd, kBendEnd } end = kNoEnd;
  bool copyMove = false;
  int moveX = 0, moveY = 0, button = -1;
  {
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
      repaint = false;
      m_captureSet = false;
      m_panelCapture = false;
      m_captureItem.SendPanelCaptureLeftUp(sx, sy, z, g.get());
      m_captureItem.SendPanelLeftUp(sx, sy, z, g.get());
      m_repaintPending = true;
      m_modifier.ReleasePanelCaptures();
    } else if (m_moving) {
      int cx = x, cy = y;
      ClampMoveFromPress(&cx, &cy);
      repaint = cx != m_pressPoint[0] || cy != m_pressPoint[1];
      end = kMoveEnd;
      moveX = cx - m_pressPoint[0];
      moveY = cy - m_pressPoint[1];
      copyMove = (f & MK_CONTROL) != 0;
    } else if (m_hoveredButton != -1 && m_buttonPressPending) {
      m_swallowDblClk = true;
      m_buttonPressPending = false;
      end = kButtonEnd;
      button = m_hoveredButton;
    } else if (m_linkDrag) {
      end = kLinkEnd;
    } else if (m_resizing) {
      end = kResizeEnd;
    } else if (m_linkPointDrag) {
      end = kBendEnd;
    } else {
      ChooseCursor(f, x, y);
      InstRef hit = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
      if (hit && hit.HitTest(float(sx), float(sy), z)) hit.SendPanelLeftUp(sx, sy, z, g.get());
    }
    EndPan();
    if (m_hoveredButton == -1) EndAutoLink();
  }
  switch (end) {
    case kMoveEnd: EndMove(moveX, moveY, copyMove); break;
    case kButtonEnd: repaint = RunActionButton(button); break;
    case kLinkEnd: EndLinkDrag(); break;
    case kResizeEnd: EndResize(); break;
    case kBendEnd: EndBendPointDrag(); break;
    case kNoEnd: break;
  }
  // Painted once the release's own hold is given back: the paint lets device MIDI through as it
  // draws.
  if (repaint && !m_modifier.IsRunMode()) UpdateNow();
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
  if (!m_resizing && !m_linkDrag && !m_linkPointDrag && !m_captureSet && !m_moving && !m_panelDrag && m_leftDown &&
      m_rubberRect.IsEmptyArea() && CanEdit()) {
    // The right button joins a left press that has not started a band: the press pans.
    ChooseCursor(f | MK_RBUTTON, x, y);
    m_rubberBand = false;
    BeginPan(true);
    return;
  }
  if (!m_resizing && !m_linkDrag && !m_captureSet && !m_moving && ConnectorTypePress(x, y)) return;
  bool panelMenu = false;  // the panel editor's menu took the press
  if (!m_moving && !m_resizing && !m_linkDrag && !m_captureSet && CanEdit()) {
    InstRef item = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
    if (item && InPanelEditArea(item, sx, sy)) panelMenu = PanelContextMenu(item, x, y);
  }
  if (panelMenu) {
    taken = true;  // the panel's ordering menu ran: the owner's menu does not follow it
  } else if (m_moving && CanEdit()) {
    for (const auto& c : m_autoLinkCandidates)
      if (std::find(m_autoLinkProposals.begin(), m_autoLinkProposals.end(), c) == m_autoLinkProposals.end())
        m_autoLinkProposals.push_back(c);
    KillLinkTimer();
    CreateAutoLinks();
  } else if (!m_resizing && !m_linkDrag && !m_captureSet && m_rubberRect.IsEmptyArea()) {
    InstRef item = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
    const bool onPanel = item && item.HitTest(float(sx), float(sy), z);
    // The press lies on the item's name label (a name, or Ctrl held): it selects nothing.
    const bool onLabel = item && (!item.GetCaption().empty() || (f & MK_CONTROL)) &&
                         item.HitCaption(float(sx), float(sy), z);
    if (item && !onPanel && CanEdit()) {
      // The editor menu of the item: one item, a module, or any other selection.
      if (onLabel) {
      } else if ((f & MK_SHIFT) != 0) {
        if (m_modifier.IsSelected(item.Get())) {
          auto& sel = m_modifier.Selection();
          sel.erase(std::remove(sel.begin(), sel.end(), item), sel.end());
        } else {
          m_modifier.Select(item.Get());
        }
      } else if (!m_modifier.IsSelected(item.Get())) {
        m_modifier.ClearSelection();
        m_modifier.Select(item.Get());
      }
      UpdateNow();
      const auto& sel = m_modifier.Selection();
      ShowContextMenu(sel.size() != 1 ? 3 : sel[0].IsModule() ? 2 : 1, x, y);
      taken = true;  // one press, one menu: the owner's does not follow the editor's
    } else if (!item && CanEdit()) {
      if (m_hoverLink) {
        ShowContextMenu(4, x, y);
        taken = true;
      } else if (GetAppSettings().rightClickOutOfModule) GoUpLevel();
      // The level menu, the catalogue to insert from: a type chosen takes the press; left
      // without a choice, the press goes on as on a level without a menu.
      else taken = ShowContextMenu(0, x, y) != 0;
    }
    if (onPanel && (!m_modifier.IsRunMode() || item.IsModule())) {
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
    // The owner gets the point in its own client pixels (in full screen this window sits
    // centred inside it).
    int ox = x, oy = y;
    if (m_wnd && m_wnd->Parent()) {
      m_wnd->ClientToScreen(&ox, &oy);
      m_wnd->Parent()->ScreenToClient(&ox, &oy);
    }
    if (m_ownerRButtonDown) m_ownerRButtonDown(0, ox, oy);
  }
}

void CSchematicWnd::OnRButtonUp(unsigned, int x, int y) {
  EndPan();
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
    if ((CanEdit() || CanEditPanel()) && !GoUpLevel()) {
      // At the top level there is no level to go up to: the double-click acts as two presses.
      OnLButtonDown(f, x, y);
      OnLButtonDown(f, x, y);
    }
    return;
  }
  if (InPanelEditArea(item, sx, sy) && CanEdit() && !item.HitResizeCorner(float(sx), float(sy), z) &&
      item.PanelContains(float(sx), float(sy), z)) {
    PanelDoubleClick(item, x, y);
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
    return;
  }
  if (!CanEdit() && !CanEditPanel()) return;
  // Off the panel: a connector with links keeps the double-click; elsewhere on a module Ctrl
  // shows or hides the properties panels of the selection, else a selected module is entered;
  // a selected Reference is entered as its module is.
  const int n = item.ConnectorAt(sx, sy, z);
  if (n >= 0 && item.ConnectorHasLinks(n)) return;
  if (item.IsReference()) {
    if (!(f & MK_CONTROL) && m_modifier.IsSelected(item.Get())) EnterOrStep();
    return;
  }
  if (!item.IsModule()) return;
  if (f & MK_CONTROL) {
    m_modifier.ToggleSelectedPropertiesPanels();
    UpdateNow();
  } else if (m_modifier.IsSelected(item.Get())) {
    EnterOrStep();
  }
}

void CSchematicWnd::OnRButtonDblClk(unsigned f, int x, int y) {
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  bool taken = false;
  if (!m_hoverLink) {
    InstRef item = m_modifier.HitTestComponent(sx, sy, (f & MK_CONTROL) != 0);
    if (item && item.HitTest(float(sx), float(sy), z)) {
      GuiLockGuard lock(Synth());
      auto g = ClientGraphics();
      if (!m_captureSet) {
        m_captureItem = item;
        m_captureSet = true;
      }
      item.SendPanelRightDown(sx, sy, z, g.get());
      taken = item.SendPanelRightDoubleClick(sx, sy, z, g.get());
    }
  }
  if (taken || !CanEdit()) return;
  // Nobody took it: up one level; Shift+Ctrl+Alt, or Shift in the top-left corner, switches
  // the white background.
  GoUpLevel();
  if (((f & MK_SHIFT) && (f & MK_CONTROL) && IsKeyDown(0x12)) || ((f & MK_SHIFT) && x < 2 && y < 2)) {
    m_whiteBackground = !m_whiteBackground;
    UpdateNow();
  }
}

void CSchematicWnd::OnMButtonDown(unsigned, int, int) {
  m_tip.Relay(CZTToolTipCtrl::kMButtonDown);
  // Outside the exported modes the middle button resets the view as Home does.
  if (!RunningModeFlags::exported && (CanEdit() || CanEditPanel())) ResetView();
}

void CSchematicWnd::OnKillFocus() {
  // The releases of the keys held now go to the window that has the keyboard: their notes end
  // here, and their next presses play.
  m_modifier.ReleaseHeldKeys();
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
  EndPan();
  if (m_hoveredButton == -1) EndAutoLink();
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

// The feedback side of the schematic window: the cursor for the state and the point, the
// status texts, the tooltips over components, action buttons and frozen links, the hover
// states (link, name label, action button, front-panel item), the name editor's opening, and
// the notices front-panel items get when the mouse leaves them or the capture is lost.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/linkhandle.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/draw/path.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/runmode.h"

using namespace qv;

namespace {

constexpr uint32_t kLinkHoverTimer = 6;

int RoundPx(float v) { return int(std::trunc(v + 0.5f)); }

// Status texts of the action-button commands by their string id.
const char* ButtonStatus(int id) {
  switch (id) {
    case 32781: return "Delete the selection";
    case 32795: return "Set or change the name of the component";
    case 32797: return "Move into the module";
    case 32802: return "Make a module of the selection";
    case 32800: return "Link the selected components";
    case 32799: return "Add the selection to the toolbox";
    case 32830: return "Switch front-panel editing of the module";
    case 32831: return "Switch whether the module's panel shows in its parent";
    case 32888: return "Show or hide the module's automatic properties";
    case 32829: return "Create a plug-in from the module";
    case 32847: return "Switch automatic synchronisation";
    case 32873: return "Switch the module's automatic front panel";
    case 32877: return "Switch between the minimised and the full panel";
    case 32771: return "Create a stand-alone program from the module";
    default: return nullptr;
  }
}

int ButtonResource(int code) {
  static const int ids[15] = {32781, 32795, 32797, 32802, 32800, 32799, 32830, 32831,
                              32888, 32829, 32829, 32847, 32873, 32877, 32771};
  return code >= 0 && code < 15 ? ids[code] : 0;
}

Rect Grown(const Rect& r, int d) { return Rect(r.X - d, r.Y - d, r.Width + 2 * d, r.Height + 2 * d); }

const char* const kFrozenTip =
    "Frozen Link\nLinks shown as dotted red lines have been frozen by the software because they form part of an "
    "infinite loop.\nIn most cases you should remove such links from your schematic. If more than one link is frozen "
    "it may be that only the link that feeds back needs to be removed, the others may then unfreeze when the next "
    "message passes through them";

}  // namespace

// ---- Tooltip state

void CSchematicWnd::ShowToolTip(const std::string& text, const Rect& rect) {
  m_toolTip.text = text;
  m_toolTip.rect = rect;
  m_toolTip.visible = true;
  if (m_onToolTip) m_onToolTip(m_toolTip);
}

void CSchematicWnd::HideToolTip() {
  if (!m_toolTip.visible) return;
  m_toolTip.visible = false;
  if (m_onToolTip) m_onToolTip(m_toolTip);
}

// ---- Cursor

// The cursor over the hovered link at a level point: straighten with Shift (when it bends), the
// arrow with Ctrl (a click deletes it), a bend point being dragged, a bend point under the
// mouse, else ready to bend.
int CSchematicWnd::LinkCursor(unsigned flags, float lx, float ly) const {
  const float z = m_modifier.GetZoom();
  CBendPoints* bp = m_hoveredLink ? m_hoveredLink->GetBendPoints() : nullptr;
  // The press takes the same bend point (BeginBend): the square of half a grid square around it.
  const bool nearBend = LinkHandle(m_hoveredLink).HitBendPoint(lx, ly, z / 2, z, nullptr) != -1;
  if ((flags & MK_SHIFT) && bp && bp->GetCount() > 0) return 174;
  if (flags & MK_CONTROL) return kCursorArrow;
  if (m_linkPointDrag) return 171;
  return nearBend ? 160 : 172;
}

int CSchematicWnd::ChooseCursor(unsigned flags, int x, int y) {
  const int previous = m_cursorId;
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const float lx = float(x) + ox, ly = float(y) + oy;
  const bool left = (flags & MK_LBUTTON) != 0;
  const bool inside = x >= 0 && y >= 0 && x < m_clientW && y < m_clientH;
  int id = kCursorArrow;
  if (m_panelDrag) {
    switch (m_panelGesture.mode) {
      case PanelGesture::kEdge: id = (m_panelGesture.edge == 0 || m_panelGesture.edge == 2) ? 142 : 143; break;
      case PanelGesture::kMove: id = 171; break;
      case PanelGesture::kOneItem: id = kCursorSizeNWSE; break;
      default: id = kCursorArrow; break;
    }
  } else if (m_moving) {
    id = inside ? (left ? 157 : kCursorArrow) : 167;
  } else if (m_linkDrag) {
    id = !m_linkTargetValid ? 165 : (m_targetHighlightShown ? 164 : 163);
  } else if (m_panning || m_panArmed || IsPanGesture(flags)) {
    id = left ? 155 : IsKeyDown(0x20) ? 156 : int(kCursorArrow);
  } else {
    InstRef hit;
    if (m_modifier.HitTestComponent(RoundPx(lx), RoundPx(ly), hit)) {
      const bool edit = CanEdit();
      const bool onLabel = !m_modifier.IsRunMode() && (!hit.GetCaption().empty() || IsKeyDown(0x11)) &&
                           hit.HitCaption(lx, ly, z);
      const int conn = hit.ConnectorAt(RoundPx(lx), RoundPx(ly), z);
      // The panel edited in place: its edges, the readout toggle, its items.
      const int ix = RoundPx(lx), iy = RoundPx(ly);
      const bool onPanel = InPanelEditArea(hit, ix, iy);
      FrontPanelEditor probe;
      if (onPanel) probe = (hit == m_panelEditor.GetModule()) ? m_panelEditor : FrontPanelEditor(hit);
      if (onPanel) probe.SetModule(hit);
      const bool edited = onPanel && hit == m_panelEditor.GetModule();
      const int edge = onPanel ? probe.HitTestPanelEdge(ix, iy, z) : -1;
      Bitmap scratch(1, 1, PixelFormat32bppPARGB);
      Graphics sg(&scratch);
      if (edge != -1) id = (edge == 0 || edge == 2) ? 142 : 143;
      else if (edit && hit.HitResizeCorner(lx, ly, z)) id = kCursorSizeNWSE;
      else if (edit && hit.HitPropertiesBox(lx, ly, z)) id = 175;
      else if (edited && probe.IsOverReadout(ix, iy, z, &sg)) id = 173;
      else if (edited && probe.IsOverSelectedItem(ix, iy, z)) id = kCursorSizeNWSE;
      else if (edited && probe.IsOverItem(ix, iy, z)) id = 160;
      else if (onPanel) id = kCursorArrow;
      else if (onLabel) id = 169;
      else if (hit.HitTest(lx, ly, z)) id = hit.GetPanelCursor(lx, ly);  // level pixels, as the hit test
      else if (!edit) id = kCursorArrow;
      else if (conn >= 0 && (hit.IsOutputNumber(conn) || hit.InputHasLinks(conn)))
        id = (m_linkDrag && !m_connHighlightShown) ? 163 : 164;
      else if (m_hoverLink && m_hoveredLink) id = LinkCursor(flags, lx, ly);  // a link over the component
      else id = left ? 157 : 158;
    } else if (m_hoverLink && m_hoveredLink) {
      id = LinkCursor(flags, lx, ly);
    }
  }
  if (m_wnd) m_wnd->SetCursor(id);
  m_cursorId = (id >= 32512) ? 0 : id;
  return previous;
}

void CSchematicWnd::OnSetCursor() {
  if (m_wnd) m_wnd->SetCursor(m_cursorId ? m_cursorId : m_resizing ? int(kCursorSizeNWSE) : int(kCursorArrow));
  const std::vector<InstRef>& sel = m_modifier.Selection();
  std::string text;
  char buf[160];
  if (sel.size() >= 2) {
    std::snprintf(buf, sizeof buf, "%d Components Selected", int(sel.size()));
    text = buf;
  } else if (sel.size() == 1) {
    const InstRef& r = sel[0];
    if (r.IsModule() && r.HasPanel()) {
      const float z = m_modifier.GetZoom();
      const PixelRect p = r.GetFrontPanelRect(z), g = r.GetFrontPanelRect(1.0f);
      std::snprintf(buf, sizeof buf, "1 Module Selected, %d x %d pixels (%d x %d grid squares)", RoundPx(p.w),
                    RoundPx(p.h), RoundPx(g.w), RoundPx(g.h));
      text = buf;
    } else if (r.IsModule()) {
      text = "1 Module Selected";
    } else {
      text = "1 Component Selected";
    }
  }
  if (m_hoveredButton != -1) {
    const int code = m_modifier.GetActionButtonCode(m_hoveredButton);
    if (const int id = ButtonResource(code)) {
      SetStatusFromResource(id);
      return;
    }
  } else if (m_hoverLink) {
    text = "Click and drag to bend the link; CTRL + click to delete; SHIFT + click to straighten";
  } else if (m_labelHover) {
    text = "Click to set or change the name for the component. You can then tab between name fields";
  }
  SetStatusText(text);
}

void CSchematicWnd::SetStatusFromResource(int id) {
  const char* s = ButtonStatus(id);
  std::string text = s ? s : "";
  const size_t br = text.find('\n');
  if (br != std::string::npos) text.resize(br);
  SetStatusText(text);
}

void CSchematicWnd::SetStatusText(const std::string& text) {
  // The window has no status bar: only a partner host would show the text (not served by
  // this program), so it is kept for the tools and dropped.
  m_statusText = text;
}

// ---- Hover

void CSchematicWnd::UpdateToolTip(int x, int y) {
  if (m_modifier.IsRunMode() || m_hoveredButton != -1) return;
  const bool drag = m_moving || m_resizing || m_linkDrag || m_rubberBand || m_linkPointDrag || m_panelDrag;
  if (m_hoverLink || drag) {
    const bool frozenStays = m_hoverLink && m_hoveredLink && m_hoveredLink->IsFrozen() && !m_linkPointDrag;
    if (!frozenStays) {
      m_toolTipShown = false;
      HideToolTip();
    }
    return;
  }
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const float lx = float(x) + ox, ly = float(y) + oy;
  InstRef hit;
  if (!m_modifier.HitTestComponent(RoundPx(lx), RoundPx(ly), hit) || IsPanelEditTarget(hit) || hit.HitTest(lx, ly, z)) {
    m_toolTipShown = false;
    HideToolTip();
    return;
  }
  if (hit.HitPropertiesBox(lx, ly, z)) {
    const PixelRect r = hit.GetRectAtZoom(z);
    const bool shown = hit.AsModule() && hit.AsModule()->PanelIsProperties();
    const Rect box = RoundRect(RectF(r.x + r.w - 3 * z - ox, r.y + r.h - 2 * z - oy, 2 * z, 2 * z));
    ShowToolTip(shown ? "Hide Module Properties" : "Show Module Properties", box);
    SetStatusText(shown ? "Click to hide the module properties"
                        : "Click to show the module properties, CTRL + click to pin properties open");
  } else {
    const PixelRect r = hit.GetRectAtZoom(z);
    ShowToolTip(m_modifier.GetItemInfoText(hit), RoundRect(RectF(r.x - ox, r.y - oy, r.w, r.h)));
  }
  m_toolTipShown = true;
}

bool CSchematicWnd::HitLink(int x, int y, CLink** out) const {
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const float lx = float(x) + ox, ly = float(y) + oy, tolerance = z * 0.125f + 4;
  for (CLink* l : m_modifier.GetLevelLinks()) {
    if (!l || !l->GetStart() || !l->GetEnd()) continue;
    if (LinkHandle(l).IsPointOnLink(lx, ly, tolerance, z, nullptr)) {
      *out = l;
      return true;
    }
  }
  return false;
}

void CSchematicWnd::RefreshHoverKeys() {
  ShiftAndCtrlDown(&m_hoverShift, &m_hoverCtrl);
}

void CSchematicWnd::UpdateLinkHover(unsigned flags, int x, int y) {
  if (m_modifier.IsRunMode()) return;
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const float lx = float(x) + ox, ly = float(y) + oy;
  auto repaintLink = [this](CLink* l) { RepaintLinkArea(l); };
  InstRef hit;
  const bool onComponent = m_modifier.HitTestComponent(RoundPx(lx), RoundPx(ly), hit) &&
                           (hit.HitResizeCorner(lx, ly, z) || m_modifier.IsSelected(hit));
  if (onComponent || m_hoveredButton != -1 || m_connHighlightShown) {
    if (m_hoverLink) {
      repaintLink(m_hoveredLink);
      if (m_hoveredButton == -1) HideToolTip();
    }
    return;
  }
  CLink* found = nullptr;
  if (HitLink(x, y, &found)) {
    RefreshHoverKeys();
    if (m_repaintPending) {
      RepaintAll();
      m_repaintPending = false;
    }
    if (found->IsFrozen()) ShowToolTip(kFrozenTip, Rect(x - 3, y - 3, 6, 6));
    if (found != m_hoveredLink || !m_hoverLink) {
      if (m_hoverLink) repaintLink(m_hoveredLink);
      m_hoveredLink = found;
      m_hoverLink = true;
      repaintLink(found);
      // The highlight pulses on the window's link timer unless automatic links hold it.
      if (!m_linkPointDrag && (m_linkTimer == 0 || m_linkTimer == kLinkHoverTimer)) SetLinkTimer(kLinkHoverTimer, 100);
    } else {
      repaintLink(found);
    }
  } else if (m_hoverLink) {
    m_hoverLink = false;
    HideToolTip();
    repaintLink(m_hoveredLink);
    if (m_linkTimer == kLinkHoverTimer) KillLinkTimer();
  }
  ChooseCursor(flags, x, y);  // with the keys held: Shift straightens, Ctrl deletes
}

void CSchematicWnd::RepaintLinkArea(CLink* l) {
  if (!l) return;
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const RectF b = m_modifier.GetLinkBounds(l);
  PaintRect(Grown(RoundRect(RectF(b.X - ox, b.Y - oy, b.Width, b.Height)), int(z) + 2));
}

void CSchematicWnd::UpdateButtonHover(unsigned flags, int x, int y) {
  if (m_modifier.IsRunMode()) return;
  ChooseCursor(flags, x, y);
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const int found = m_modifier.ActionButtonAt(float(x) + ox, float(y) + oy);
  const int grow = int(std::trunc(z * 0.125f + 0.5f)) + 1;
  if (found != -1 && found != m_hoveredButton) {
    const RectF b = m_modifier.GetSelectionButtonRect(found);
    const Rect old = m_buttonHighlight;
    m_buttonHighlight = RoundRect(RectF(b.X - ox, b.Y - oy, b.Width, b.Height));
    m_buttonHighlightShown = true;
    const int code = m_modifier.GetActionButtonCode(found);
    ShowToolTip(CSchematicModifier::GetActionButtonLabel(code), m_buttonHighlight);
    m_hoveredButton = found;
    const size_t before = m_autoLinkCandidates.size();
    if (m_modifier.Selection().size() >= 2 && found == 2) m_autoLinkCandidates = m_modifier.GetLinkSelectedCandidates();
    else m_autoLinkCandidates.clear();
    m_itemRedrawOff = true;
    if (m_autoLinkCandidates.size() != before || code == 5) {
      PaintRect(GetSelectionRect(true));
    } else {
      Rect u = Grown(m_buttonHighlight, grow);
      if (old.Width > 0) Rect::Union(u, u, Grown(old, grow));
      // An area's render copies the level's picture whole and draws the selection over it
      // whole: a selected module drawn again over itself outside the area (its preview ground
      // is filled only in the area) reaches the window with a later paint of that part. So
      // the selected items are drawn again whole with the buttons.
      if (m_modifier.SelectionHasModule()) Rect::Union(u, u, GetSelectionRect(true));
      PaintRect(u);
    }
    m_itemRedrawOff = false;
  } else if (found == -1 && m_hoveredButton != -1) {
    m_buttonHighlightShown = false;
    m_buttonHighlight = Rect();
    m_autoLinkCandidates.clear();
    if (!m_hoverLink && !m_toolTipShown) HideToolTip();
    m_itemRedrawOff = true;
    RepaintAll();
    PaintRect(GetSelectionRect(true));
    m_itemRedrawOff = false;
  }
  m_hoveredButton = found;
}

void CSchematicWnd::UpdatePanelHover(unsigned flags, int x, int y) {
  if (m_hoveredButton != -1 || m_connHighlightShown) return;
  ChooseCursor(flags, x, y);
  const float z = m_modifier.GetZoom();
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  InstRef hit;
  if (!m_modifier.HitTestComponent(sx, sy, hit) || !hit.HitTest(float(sx), float(sy), z)) return;
  // The mouse-move handler may already have told this item of this move.
  if (hit.Get() == m_moveNoticeTo) return;
  GuiLockGuard lock(Synth());
  auto g = ClientGraphics();
  hit.SendPanelMove(sx, sy, z, g.get());
}

void CSchematicWnd::BeginNameEdit() {
  if (m_nameEditOpen || !m_hoverItem) return;
  m_labelHover = true;
  m_nameEditOpen = true;
  m_labelTarget = m_hoverItem;  // renamed when the editor ends
  m_nameEditRect = NameEditRect(m_hoverItem);
  RepaintLabel(m_hoverItem);  // the frame in its editing look
  if (m_openNameEditor) m_openNameEditor(m_nameEditRect, m_hoverItem.GetEditorCaption());
}

void CSchematicWnd::OpenNameEditor(const InstRef& target) {
  if (!target) return;
  m_hoverItem = target;
  m_nameEditOpen = false;  // a Tab moves an open editor on to the next label
  BeginNameEdit();
}

// ---- Focus, capture and leaving

void CSchematicWnd::OnSetFocus() {
  CSynth* s = Synth();
  if (s) {
    EngineLockGuard lock;
    s->m_pView = this;  // the last focused schematic window
  }
}

void CSchematicWnd::OnCaptureChanged() {
  if (!m_captureSet || (m_wnd && (m_wnd->HasCapture() || m_wnd->HasFocus()))) return;
  int sx = 0, sy = 0;
  ToSchematic(m_lastPoint[0], m_lastPoint[1], &sx, &sy);
  const float z = m_modifier.GetZoom();
  {
    GuiLockGuard lock(Synth());
    auto g = ClientGraphics();
    m_captureItem.SendPanelCaptureLeftUp(sx, sy, z, g.get());
    m_captureItem.SendPanelLeftUp(sx, sy, z, g.get());
  }
  m_panelCapture = false;
  m_captureSet = false;
  m_captureItem.Clear();
}

void CSchematicWnd::OnMouseLeave() {
  // The notice spends the request whatever it finds: the next hover asks for a new one (a
  // drag that left the window clears the hovered item before this notice comes).
  const bool tracking = m_leaveTracking;
  m_leaveTracking = false;
  m_lastMove[0] = m_lastMove[1] = -100000;
  if (!tracking || !m_hoverSet || m_captureSet) return;
  const float z = m_modifier.GetZoom();
  int sx = 0, sy = 0;
  ToSchematic(m_lastPoint[0], m_lastPoint[1], &sx, &sy);
  {
    GuiLockGuard lock(Synth());
    auto g = ClientGraphics();
    m_hoverPanelItem.SendPanelMove(sx, sy, z, g.get());
    m_hoverPanelItem.SendPanelMove(int(-999 * z), int(-999 * z), z, g.get());
  }
  m_hoverSet = false;
  m_hoverPanelItem.Clear();
}

// Keys of the schematic window: the editor's key table where the shown module may be
// edited, then every key to the engine (key components, the computer keyboard as MIDI).
#include <algorithm>
#include <cmath>

#include "core/inst.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/editorview.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/keyboard.h"
#include "platform/msgbox.h"

using namespace qv;

namespace {

int16_t LetterType(int vk) {
  switch (vk) {
    case 'A': return 236;
    case 'B': return 406;
    case 'C': return 154;
    case 'D': return 29;
    case 'F': return 11;
    case 'G': return 16;
    case 'I': return 138;
    case 'M': return 1;
    case 'O': return 139;
    case 'P': return 400;
    case 'R': return 402;
    case 'S': return 88;
    case 'T': return 401;
    case 'Z': return 17;
    default: return 0;
  }
}

}  // namespace

void CSchematicWnd::EditorKeyDown(int vk, int repeat, unsigned keyFlags) {
  const bool shift = IsKeyDown(VK_SHIFT), ctrl = IsKeyDown(VK_CONTROL), alt = IsKeyDown(VK_MENU);
  bool toEngine = true;
  if (CanEdit()) {
    // Ctrl+Z takes the last edit back, Ctrl+Y and Ctrl+Shift+Z do it again; the engine never
    // sees these keys.
    if (ctrl && !alt && (vk == 'Z' || vk == 'Y')) {
      if (vk == 'Z' && !shift) UndoEdit();
      else RedoEdit();
      return;
    }
    const int pgup = GetAppSettings().pgupOutOfModule;
    switch (vk) {
      case VK_TAB:
        if (shift) m_modifier.SelectPreviousEdit(nullptr);
        else m_modifier.SelectNextEdit(nullptr);
        break;
      case VK_RETURN:
        m_modifier.ToggleMidiInSelect();
        UpdateNow();
        break;
      case VK_ESCAPE:
        if (shift) {
          m_modifier.ToggleMidiInSelect();
          UpdateNow();
        } else if (!m_modifier.Selection().empty() && !m_moving) {
          m_modifier.ClearSelection();
          RepaintAfterKey();
        }
        break;
      case VK_SHIFT:
      case VK_CONTROL:
        if (!m_captureSet) {
          const unsigned mk = vk == VK_SHIFT ? MK_SHIFT : MK_CONTROL;
          ChooseCursor(mk, m_lastPoint[0], m_lastPoint[1]);
          if (!m_modifier.IsRunMode()) {  // the link and label hovers are the editor's
            UpdateLinkHover(mk, m_lastPoint[0], m_lastPoint[1]);
            if (vk == VK_CONTROL) UpdateLabelHover(mk, m_lastPoint[0], m_lastPoint[1]);
          }
        }
        break;
      case VK_SPACE:
        ChooseCursor(HeldButtonFlags(), m_lastPoint[0], m_lastPoint[1]);
        break;
      case VK_PRIOR:
        if (pgup) EnterOrStep();
        else GoUpLevel();
        break;
      case VK_NEXT:
        if (shift && ctrl && alt) {
          m_whiteBackground = !m_whiteBackground;
          UpdateNow();
        } else if (pgup) {
          GoUpLevel();
        } else {
          EnterOrStep();
        }
        break;
      case VK_HOME:
        ResetView();
        break;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN:
        // (Arrows on a front panel edited in place are the panel editor's, before this table.)
        if (m_modifier.Selection().empty()) toEngine = false;  // nothing selected: kept from the engine
        else NudgeSelection(vk);
        break;
      case VK_DELETE:
        DeleteSelected();
        break;
      case VK_OEM_PLUS:
        ZoomIn();
        break;
      case VK_OEM_MINUS:
        ZoomOut();
        break;
      case 'C':
      case 'D':
      case 'F':
        if (shift) SaveClipping();
        else if (!ctrl) InsertComponent(LetterType(vk));
        break;
      case 'X':
        if (shift) SaveClipping();
        break;
      case 'S':
        if (shift && ctrl) {
          if (MessageBox("Clear all module synchronisation?", "Quorvane", MB_YESNO) == IDYES) {
            if (CSynth* s = Synth()) s->ClearAllModuleSync();
            UpdateNow();
          }
        } else if (!ctrl) {
          InsertComponent(88);
        }
        break;
      case 'T':
        if (shift && ctrl && alt) {
          if (m_triggerLimitDialog) m_triggerLimitDialog(Synth());
          return;  // the engine never sees this T
        }
        if (!ctrl) InsertComponent(401);
        break;
      default:
        if (vk >= VK_F1 && vk <= VK_F24) {
          if (shift) m_modifier.StoreBookmark(vk);
          else m_modifier.RecallBookmark(vk);  // paints the level it shows
        } else if (!ctrl && LetterType(vk) != 0 && vk != 'C' && vk != 'D' && vk != 'F') {
          InsertComponent(LetterType(vk));
        }
        break;
    }
  }
  if (toEngine) m_modifier.OnKeyDown(vk, repeat, int(keyFlags));
}

unsigned CSchematicWnd::HeldButtonFlags() const {
  return (m_leftDown || IsKeyDown(VK_LBUTTON) ? MK_LBUTTON : 0u) | (IsKeyDown(VK_RBUTTON) ? MK_RBUTTON : 0u);
}

void CSchematicWnd::EditorKeyUp(int vk, int repeat, unsigned keyFlags) {
  ChooseCursor(HeldButtonFlags(), m_lastPoint[0], m_lastPoint[1]);
  if ((vk == VK_SHIFT || vk == VK_CONTROL) && !m_modifier.IsRunMode()) {
    // The other of the two keys may still be held.
    bool shift = false, ctrl = false;
    ShiftAndCtrlDown(&shift, &ctrl);
    if (vk == VK_SHIFT) shift = false;
    else ctrl = false;
    UpdateLinkHover((shift ? MK_SHIFT : 0u) | (ctrl ? MK_CONTROL : 0u), m_lastPoint[0], m_lastPoint[1]);
  }
  m_modifier.OnKeyUp(vk, repeat, int(keyFlags));
}

bool CSchematicWnd::InsertComponent(int16_t t) {
  CInstCustom* shown = m_modifier.ShownModule();
  if (!shown || !m_modifier.IsTypeAllowed(t) || m_modifier.HasMidiInSelect()) return false;
  // A letter key in a level whose edits would not be kept (the run-time view's level above the
  // file's root) inserts nothing, as for a type the level refuses: no box stands in the way
  // of the keys the schematic itself takes.
  if (!LevelRefusal(this, shown).empty()) return false;
  const float z = m_modifier.GetZoom();
  float x = 0, y = 0;
  if (m_modifier.Selection().size() == 1) {
    const PixelRect r = m_modifier.Selection()[0].GetRectAtZoom(z);
    const float d = t == 1 ? 2 * z : (t == 138 || t == 402) ? 0.0f : z;
    x = r.x + d;
    y = r.y + r.h + z;
  } else {
    // At the pointer, within the level.
    const float L = 255 * z - z;
    m_modifier.ToSchematicPoint(float(m_lastPoint[0]), float(m_lastPoint[1]), &x, &y);
    x = std::min(x, L);
    y = std::min(y, L);
  }
  return InsertComponentAt(t, x, y);
}

bool CSchematicWnd::InsertComponentAt(int16_t t, float x, float y) {
  CInstCustom* shown = m_modifier.ShownModule();
  if (!shown || !m_modifier.IsTypeAllowed(t)) return false;
  const float z = m_modifier.GetZoom();
  const int ix = int(x + 0.5f), iy = int(y + 0.5f);
  const int heightBefore = shown->GetSymbolHeight();
  CInst* c = shown->CreateChildAtPoint(std::max(0, ix), std::max(0, iy), t, z);
  if (!c) return false;
  shown->LayoutConnectors();
  int l = 0, tp = 0, w = 0, h = 0;
  c->GetRect(l, tp, w, h, 1.0f);
  const int ex = std::max(0, l + w - 255), ey = std::max(0, tp + h - 255);
  if (ex || ey) c->MoveBy(-ex, -ey, z);
  // The component stands where it was made: the drop offset is zero.
  auto* drop = new ActDropItems(&m_modifier, 0, 0, {InstRef(c)});
  drop->moduleHeightBefore = heightBefore;
  DoAction(drop);
  if (!LastActionRefusal().empty()) {  // refused: the component is gone
    UpdateNow();
    return false;
  }
  m_modifier.ClearSelection();
  m_modifier.Select(c);
  RepaintAfterKey();
  return true;
}

// Undo and redo of whole edits from the keyboard, not while a gesture or a name edit is
// under way: the stack runs the actions, then the view forgets the hovered link and repaints.
bool CSchematicWnd::UndoEdit() { return UndoRedoKey(true); }

bool CSchematicWnd::RedoEdit() { return UndoRedoKey(false); }

// The picture is drawn afresh at the next ordinary paint, not here: a run of keys (a held
// key, keys that came while the window drew) is painted once however many keys the event
// loop handles before it paints, into the buffers the window keeps.
void CSchematicWnd::RepaintAfterKey() {
  m_modifier.FollowShownModule();
  m_bBuffersStale = true;
  if (m_wnd) m_wnd->Invalidate();
}

bool CSchematicWnd::GoUpLevel() {
  if (!m_modifier.GoUp()) return false;
  // The module that was left (now selected) is shown whole, with its name and buttons. Along an
  // axis where it is not, the view goes back to the level's edge when that shows it, else
  // scrolls the least that brings it in (to its top left corner when it is larger).
  const RectF box = m_modifier.GetSelectionBounds(false);
  if (box.Width > 0 && box.Height > 0 && m_clientW > 0 && m_clientH > 0) {
    const float m = m_modifier.GetZoom();
    float o[2] = {0, 0};
    m_modifier.GetViewOffset(&o[0], &o[1]);
    const float lo[2] = {box.X - m, box.Y - m}, hi[2] = {box.X + box.Width + m, box.Y + box.Height + m};
    const float client[2] = {float(m_clientW), float(m_clientH)};
    for (int k = 0; k < 2; ++k) {
      if (lo[k] >= o[k] && hi[k] <= o[k] + client[k]) continue;
      if (hi[k] <= client[k]) o[k] = 0;
      else if (hi[k] - lo[k] > client[k] || lo[k] < o[k]) o[k] = lo[k];
      else o[k] = hi[k] - client[k];
      o[k] = std::max(0.0f, o[k]);
    }
    m_modifier.SetViewOffset(o[0], o[1]);
  }
  UpdateNow();
  OnMouseMove(0, m_lastPoint[0], m_lastPoint[1]);
  ChooseCursor(0, m_lastPoint[0], m_lastPoint[1]);
  return true;
}

bool CSchematicWnd::EnterOrStep() {
  if (m_modifier.Selection().size() != 1) return false;
  const InstRef r = m_modifier.Selection()[0];
  if (!r.IsModule() && !r.IsReference()) return false;
  if (!CanEdit() && !CanEditPanel()) return false;
  if (!r.IsEnterable() || !m_modifier.EnterItem(r)) return false;
  UpdateNow();
  return true;
}

void CSchematicWnd::ResetView() {
  m_modifier.ResetView();
  m_hoveredButton = -1;
  m_buttonHighlight = Rect();
  m_buttonHighlightShown = false;
  UpdateNow();
  OnMouseMove(0, m_lastPoint[0], m_lastPoint[1]);
}

void CSchematicWnd::ZoomIn() { ZoomStep(1); }

void CSchematicWnd::ZoomOut() { ZoomStep(-1); }

// One zoom step (never below 1): about the window's centre (or the selection) when the default
// zoom is not above the old zoom, else the view keeps its origin and is painted again. The
// default zoom is the one in force (a file's header replaces the user's), as Home uses it.
void CSchematicWnd::ZoomStep(int step) {
  if (!CanEdit() && !CanEditPanel()) return;
  const float z0 = m_modifier.GetZoom();
  m_modifier.SetZoom(std::max(1.0f, z0 + float(step)));
  if (CoreSettings().defaultZoom <= z0) ZoomAboutCentre(z0, m_modifier.GetZoom());  // paints
  else UpdateNow();
  OnMouseMove(0, m_lastPoint[0], m_lastPoint[1]);
}

void CSchematicWnd::DeleteSelected() {
  if (!CanEdit()) return;
  DoAction(new ActDeleteSelected(&m_modifier));
  m_hoverLink = false;
  m_hoveredLink = nullptr;
  RepaintAfterKey();
}

void CSchematicWnd::NudgeSelection(int vk) {
  m_keyNudge = true;
  const float z = m_modifier.GetZoom();
  float sx = vk == VK_LEFT ? -z : vk == VK_RIGHT ? z : 0.0f;
  float sy = vk == VK_UP ? -z : vk == VK_DOWN ? z : 0.0f;
  // The selected items with the links between them (not those to other items), schematic
  // pixels.
  if (m_modifier.Selection().empty()) {
    m_keyNudge = false;
    return;
  }
  const RectF box = m_modifier.GetSelectionItemsBounds(true, false, false);
  const float x0 = box.X, y0 = box.Y, x1 = box.X + box.Width, y1 = box.Y + box.Height;
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const float E = 255 * z, m = 1.5f * z;
  float nx = ox, ny = oy;
  const float S[2][2] = {{x0, x1}, {y0, y1}};
  const float o[2] = {ox, oy};
  const float client[2] = {float(m_clientW), float(m_clientH)};
  float* n[2] = {&nx, &ny};
  float* st[2] = {&sx, &sy};
  for (int k = 0; k < 2; ++k) {
    const float wl = S[k][0] - o[k], wr = S[k][1] - o[k];
    if (wl < 0) *n[k] = (*n[k] - m > 0) ? *n[k] - m : 0;
    if (S[k][0] + *st[k] < 0) *st[k] = 0;
    if (wr > client[k]) *n[k] = (*n[k] + m > 0) ? *n[k] + m : 0;
    if (S[k][1] + *st[k] > E) *st[k] = 0;
  }
  const bool scrolled = nx != ox || ny != oy;
  if (scrolled) {
    m_pressPoint[0] -= int(nx - ox + 0.5f);
    m_pressPoint[1] -= int(ny - oy + 0.5f);
    m_modifier.SetViewOffset(nx, ny);
  }
  // A step or a scroll is painted at the next paint, once for a run of keys.
  const bool moved = sx != 0 || sy != 0;
  if (moved) DoAction(new ActOffsetSelected(&m_modifier, sx, sy));
  if (moved || scrolled) RepaintAfterKey();
  m_keyNudge = false;
}

void CSchematicWnd::OnMouseWheel(unsigned flags, int delta, int x, int y) {
  // The exported program's run-time view leaves the wheel alone; its editing view zooms.
  if (DrawsAsExported()) return;
  if (m_wnd) m_wnd->ScreenToClient(&x, &y);
  if (x < 0 || y < 0 || x >= m_clientW || y >= m_clientH) return;
  if (!CanEdit() && !CanEditPanel()) return;
  if (m_moving || m_resizing || m_linkDrag || m_rubberBand || m_panArmed || m_linkPointDrag) return;
  const float z = m_modifier.GetZoom();
  float t = 200 * std::log(z * 99 / 200 + 1) / std::log(100.0f);
  t += delta >= 1 ? 5 : -5;
  float nz = (std::pow(100.0f, t / 200) - 1) / 99 * 200;
  if (delta >= 1 && z == 2.0f) nz = std::max(nz, 3.0f);
  // The zoom is kept whole: where a notch of the scale is less than that (in from 1, out from
  // 2), it takes one whole step, so that the view never slides at an unchanged zoom.
  if (std::max(1.0f, std::trunc(nz + 0.5f)) == z) {
    if (delta >= 1) nz = z + 1;
    else if (z >= 2.0f) nz = z - 1;
    else return;
  }
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const float vx = std::max(0.0f, std::floor((float(x) + ox) * nz / z + 0.5f) - float(m_clientW) / 2);
  const float vy = std::max(0.0f, std::floor((float(y) + oy) * nz / z + 0.5f) - float(m_clientH) / 2);
  m_modifier.SetView(vx, vy, nz);
  m_connHighlightShown = false;
  m_targetHighlightShown = false;
  OnMouseMove(flags, x, y);
  UpdateNow();
}

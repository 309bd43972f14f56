#include "editor/schematicwnd.h"
#include "editor/undostack.h"

#include "editor/action.h"
#include "editor/linkhandle.h"

#include <algorithm>
#include <cmath>

#include "core/drawhelpers.h"
#include "core/inst.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "modules/instcustom.h"
#include "modules/modsettings.h"
#include "platform/draw/image.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "editor/triggerlimitdlg.h"

using namespace qv;

namespace {

constexpr TimerId kRefreshTimer = 100;
constexpr TimerId kAreaAfterDrawTimer = 101;

// The created windows, whose refresh timers an edit box queued on any thread wakes (main
// thread only).
std::vector<CSchematicWnd*>& RefreshingWindows() {
  static std::vector<CSchematicWnd*> windows;
  return windows;
}

void WakeRefreshTimers() {
  if (!IsMainThread()) {
    PostToMainThread(&WakeRefreshTimers);
    return;
  }
  for (CSchematicWnd* w : RefreshingWindows()) w->StartRefreshTimer();
}

}  // namespace

CSchematicWnd::CSchematicWnd() : m_modifier(this) {
  InstallEditorHooks();
  // The window's own tip control, caption editor and trigger-limit dialog (tests replace them).
  m_onToolTip = [this](const ToolTipState& t) {
    if (t.visible) m_tip.Show(t.text, t.rect);
    else m_tip.Activate(false);
  };
  m_openNameEditor = [this](const Rect&, const std::string&) { BeginLabelEdit(m_labelTarget); };
  m_triggerLimitDialog = [](CSynth* s) {
    CTriggerLimitDlg dlg;
    dlg.m_pSynth = s;
    dlg.DoModal();
  };
}

CSchematicWnd::~CSchematicWnd() {
  StopPaintCheck();
  Destroy();
  for (ModifierAction* a : m_liveActions) delete a;
  m_liveActions.clear();
  ReleaseUndoStack(this);
}

bool CSchematicWnd::Create(Window* parent) {
  m_wnd.reset(new Window(this, parent, Window::kChild | Window::kVisible));
  m_tip.SetOwner(m_wnd.get());
  m_bBuffersStale = true;
  CClientLists::s_editClientQueued = &WakeRefreshTimers;
  auto& windows = RefreshingWindows();
  if (std::find(windows.begin(), windows.end(), this) == windows.end()) windows.push_back(this);
  StartRefreshTimer();
  StartPaintCheck();
  return true;
}

// Every 20 ms while edit boxes wait, they refresh their texts; with none left the timer stops
// until one is queued (WakeRefreshTimers), so that the window does not wake the loop at rest.
void CSchematicWnd::StartRefreshTimer() {
  if (!m_wnd || Timers().HasTimer(WindowId(this), kRefreshTimer)) return;
  m_refreshTimer = SetTimer(WindowId(this), kRefreshTimer, 20, [this](WindowId, TimerId) {
    CSynth* s = Synth();
    if (!s || !s->m_pClientLists) return;  // (no engine yet: its boxes may wait already)
    GuiLockGuard lock(s);
    s->m_pClientLists->RefreshEditClients();
    if (!s->m_pClientLists->HasEditClients()) Timers().KillTimer(WindowId(this), kRefreshTimer);
  });
}

void CSchematicWnd::Destroy() {
  auto& windows = RefreshingWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
  if (m_refreshTimer || m_linkTimer) Timers().KillWindowTimers(WindowId(this));
  Timers().KillTimer(WindowId(this), kAreaAfterDrawTimer);
  m_areaAfterDraw = Rect();
  m_refreshTimer = 0;
  m_linkTimer = 0;
  if (CSynth* s = Synth())
    if (s->m_pView == this) s->m_pView = nullptr;
  m_tip.Destroy();
  m_tip.SetOwner(nullptr);
  if (m_wnd) m_wnd->SetHandler(nullptr);
  StopPaintCheck();
  m_wnd.reset();
}

bool CSchematicWnd::CanEdit() const {
  CInstCustom* m = m_modifier.ShownModule();
  return m_editPermission && m && m->IsEditable();
}

bool CSchematicWnd::CanEditPanel() const {
  CInstCustom* m = m_modifier.ShownModule();
  return m_panelEditPermission && m && m->IsEditable();
}

bool CSchematicWnd::IsIdle() const {
  if (m_bForcePaint) return true;
  return !(m_moving || m_resizing || m_linkDrag || m_rubberBand || m_linkPointDrag || m_panelCapture || m_panelDrag ||
           m_keyNudge);
}

void CSchematicWnd::SetClientSize(int w, int h) {
  m_clientW = std::max(0, w);
  m_clientH = std::max(0, h);
  // The pictures have the window's pixels (a screen's scale gives more than one a unit).
  const float ratio = m_wnd ? float(m_wnd->PixelRatio()) : 1.0f;
  m_screenBuffer.SetPixelRatio(ratio);
  m_levelBuffer.SetPixelRatio(ratio);
  m_screenBuffer.Resize(m_clientW, m_clientH);
  m_levelBuffer.Resize(m_modifier.IsRunMode() ? 0 : m_clientW, m_modifier.IsRunMode() ? 0 : m_clientH);
}

void CSchematicWnd::ToSchematic(int x, int y, int* sx, int* sy) const {
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  *sx = int(float(x) + ox);
  *sy = int(float(y) + oy);
}

void CSchematicWnd::ApplyCurrentView() {
  CSynth* s = Synth();
  if (!s) return;
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  s->SetCurrentModuleView(this, m_modifier.GetZoom(), int(std::lround(ox)), int(std::lround(oy)));
}

CSchematicWnd::ClientGraphicsPtr CSchematicWnd::ClientGraphics() {
  m_windowFresh = false;  // the caller may draw on the window
  if (!m_wnd) return ClientGraphicsPtr(nullptr, ClientGraphicsRelease{this, true, 0});
  if (Graphics* outer = m_activeClientGraphics) {
    const GraphicsState st = outer->Save();
    outer->ResetClip();
    outer->ResetTransform();
    return ClientGraphicsPtr(outer, ClientGraphicsRelease{this, false, st});
  }
  WindowBuffer& b = m_wnd->Buffer();
  if (b.Width() != m_clientW || b.Height() != m_clientH) b.Resize(m_clientW, m_clientH);
  m_activeClientGraphics = new Graphics(&b);
  return ClientGraphicsPtr(m_activeClientGraphics, ClientGraphicsRelease{this, true, 0});
}

void CSchematicWnd::ClientGraphicsRelease::operator()(Graphics* g) const {
  if (!g) return;
  if (!owns) {
    g->Restore(state);
    return;
  }
  if (window && window->m_activeClientGraphics == g) window->m_activeClientGraphics = nullptr;
  delete g;
}

// ---- Painting

void CSchematicWnd::Render(Graphics* target, const Rect* clip) {
  if (!target) return;
  KeepPanSnapshotCurrent();
  CSynth* s = Synth();
  GuiLockGuard lock(s);
  DrawUnderWay drawing(this);
  // Device MIDI that waits for the lock goes on between the components drawn.
  MidiPaintScope midi(s);
  const float w = float(m_clientW), h = float(m_clientH);
  if (m_panSnapshotMode && m_panSnapshot) {
    // While panning the picture comes from the snapshot of the whole level, no overlays.
    SolidBrush grey(Color(0xFFD8D8D8));
    target->FillRectangle(&grey, 0.0f, 0.0f, w, h);
    float ox = 0, oy = 0;
    m_modifier.GetViewOffset(&ox, &oy);
    Rect part(int(ox), int(oy), m_clientW, m_clientH);
    if (Rect::Intersect(part, part, Rect(0, 0, m_panSnapshot->Width(), m_panSnapshot->Height())))
      if (Bitmap* b = m_panSnapshot->GetBitmap())
        target->DrawImage(b, 0.0f, 0.0f, float(part.X), float(part.Y), float(part.Width), float(part.Height),
                          UnitPixel);
    return;
  }
  const bool drag = m_moving || m_resizing || m_linkDrag || m_rubberBand || m_linkPointDrag;
  // A drag's repaint of an area changes the picture only there: the overlays drawn again
  // elsewhere would pile up on themselves.
  struct ClipScope {
    Graphics* g = nullptr;
    GraphicsState state{};
    ~ClipScope() {
      if (g) g->Restore(state);
    }
  } clipScope;
  if (drag && clip) {
    clipScope.state = target->Save();
    clipScope.g = target;
    target->SetClip(*clip, CombineModeIntersect);
  }
  if (drag) {
    // The level's picture comes from the level buffer; one released meanwhile (a whole
    // repaint asked for while the button is down, as a name edit ended by this press) is
    // drawn afresh first, not copied out empty.
    Rect r = clip ? *clip : Rect(0, 0, m_clientW, m_clientH);
    if (m_levelBuffer.Width() != m_clientW || m_levelBuffer.Height() != m_clientH)
      m_levelBuffer.Resize(m_clientW, m_clientH);
    int guard = 0;
    while (!m_levelBuffer.CopyRect(target, &r) && guard++ < 2)
      m_modifier.DrawLevel(m_levelBuffer.GetGraphics(), RectF(0, 0, w, h), true, m_whiteBackground);
  } else if (m_modifier.IsRunMode()) {
    if (clip) {
      // A repaint of an area draws what crosses it, inside it.
      const GraphicsState st = target->Save();
      target->SetClip(*clip, CombineModeIntersect);
      m_modifier.DrawLevel(target, RectF(*clip), false, m_whiteBackground, true);
      target->Restore(st);
    } else {
      m_modifier.DrawLevel(target, RectF(0, 0, w, h), false, m_whiteBackground);
    }
  } else {
    if (m_levelBuffer.Width() != m_clientW || m_levelBuffer.Height() != m_clientH)
      m_levelBuffer.Resize(m_clientW, m_clientH);
    int guard = 0;
    while (!m_levelBuffer.DrawCached(target) && guard++ < 2)
      m_modifier.DrawLevel(m_levelBuffer.GetGraphics(), RectF(0, 0, w, h), true, m_whiteBackground);
  }
  // The editor's layer: the selection, its tags and its action buttons (only while editing
  // is allowed), then the panel editors' overlays over the selected modules' panels (the
  // selection's drawing paints those panels again).
  if (!CanEdit() && !CanEditPanel()) return;
  const Rect area = clip ? *clip : Rect(0, 0, m_clientW, m_clientH);
  // While "Add to Toolbox" of a selection that holds a module is hovered, the selected items
  // that are not modules are dimmed.
  const bool dim = m_buttonHighlightShown && m_buttonHighlight.Width > 0 && m_buttonHighlight.Height > 0 &&
                   m_hoveredButton == 3 && !m_modifier.SelectionAllModules();
  m_modifier.Draw(target, float(area.X), float(area.Y), float(area.Width), float(area.Height), !m_rubberBand, dim,
                  !m_moving, m_rubberBand);
  if (!drag) DrawPanelOverlays(target);
  DrawHighlights(target);
  DrawDragFeedback(target);
  DrawLabelFrame(target);
}

// The link under the mouse drawn again at its pulse level, with its bend points as squares;
// with Shift held a bent link also shows the straight way between its ends, with Ctrl held
// a delete mark sits at the mouse.
void CSchematicWnd::DrawHoveredLink(Graphics* target, float z) {
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  target->TranslateTransform(-ox, -oy, MatrixOrderPrepend);
  m_hoveredLink->Draw(target, z, false, float(m_lastPoint[0]) + ox, float(m_lastPoint[1]) + oy, m_hoverIntensity);
  target->TranslateTransform(ox, oy, MatrixOrderPrepend);
  uint32_t colour = 0x80000000u;
  int a = 0, r = 0, g = 0, b = 0;
  CInstOutput* o = m_hoveredLink->GetStart();
  if (o && o->GetPinColour(a, r, g, b))
    colour = (uint32_t(a & 0xFF) << 24) | (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) | uint32_t(b & 0xFF);
  const float brightness = 0.59f * float((colour >> 8) & 0xFF) + 0.30f * float((colour >> 16) & 0xFF) +
                           0.11f * float(colour & 0xFF);
  const LinkHandle h(m_hoveredLink);
  if (h.HasBendPoints() && m_hoverShift) {
    const PointF s0 = h.GetStartPoint(z), e0 = h.GetEndPoint(z);
    Pen pen(Color((colour & 0xFFFFFFu) | 0x40000000u), z * 2 * 0.125f);
    pen.SetDashStyle(DashStyleDash);
    target->DrawLine(&pen, s0.X - ox, s0.Y - oy, e0.X - ox, e0.Y - oy);
  } else if (m_hoverCtrl) {
    // Ctrl: a click deletes the link; a delete mark at the mouse says so.
    const float mx = float(m_lastPoint[0]), my = float(m_lastPoint[1]);
    const float r = z * 5 * 0.125f, arm = z * 3 * 0.125f;
    // Opaque, so that the rim does not show as a ring over the disc.
    SolidBrush disc{Color(colour | 0xFF000000u)};
    target->FillEllipse(&disc, mx - r, my - r, 2 * r, 2 * r);
    Pen rim(Color(colour | 0xFF000000u), z * 3 * 0.125f);
    target->DrawEllipse(&rim, mx - r, my - r, 2 * r, 2 * r);
    Pen cross(Color(brightness <= 128 ? 0xFFFFFFFFu : 0xFF000000u), z * 1.6f * 0.125f);
    target->DrawLine(&cross, mx - arm, my - arm, mx + arm, my + arm);
    target->DrawLine(&cross, mx - arm, my + arm, mx + arm, my - arm);
  } else {
    SolidBrush square(Color(brightness < 129 ? 0xFFFFFFFFu : 0xFF000000u));
    const float side = z * 1.5f * 0.125f * 2;
    for (const PointF& p : h.GetBendPoints(z))
      target->FillRectangle(&square, p.X - ox - side / 2, p.Y - oy - side / 2, side, side);
  }
}

// The hovered action button in a translucent box; the connector under the mouse, then a link
// drag's target, ringed.
void CSchematicWnd::DrawHighlights(Graphics* target) {
  const float z = m_modifier.GetZoom();
  const float eps = 1.1920929e-7f;
  if (m_buttonHighlightShown && float(m_buttonHighlight.Width) > eps && float(m_buttonHighlight.Height) > eps) {
    CDrawQualityScope quality(target);
    const Rect& b = m_buttonHighlight;
    SolidBrush fill(Color(0x32404040u));
    FillRoundRectPath(target, &fill, float(b.X), float(b.Y), float(b.Width), float(b.Height), z * 0.25f);
    Pen edge(Color(0xFFBEBEBEu), z * 0.125f);
    DrawRoundRectPath(target, &edge, float(b.X), float(b.Y), float(b.Width), float(b.Height), z * 0.25f);
  }
  const float p = z * 2 * 0.125f;
  auto ring = [&](const Rect& r) {
    // The highlight's rectangle less a square on every side, then grown by the pen's width.
    const float w = float(r.Width) - 2 * z, h = float(r.Height) - 2 * z;
    if (!(w > eps) || !(h > eps)) return;
    Pen pen(Color(0x64FFFFFFu), p);
    target->DrawEllipse(&pen, float(r.X) + z - p, float(r.Y) + z - p, w + 2 * p, h + 2 * p);
  };
  if (m_connHighlightShown) ring(m_connHighlight);
  if (m_targetHighlightShown) ring(m_targetHighlight);
}

// What a running drag draws over the picture.
void CSchematicWnd::DrawDragFeedback(Graphics* target) {
  const float z = m_modifier.GetZoom();
  if (m_linkDrag) {
    // A drag from an input carries that input's last link with its input end at the mouse;
    // a drag from an output draws a dashed line from the output to the mouse.
    if (CLink* carried = CarriedLink()) {
      float ox = 0, oy = 0;
      m_modifier.GetViewOffset(&ox, &oy);
      LinkHandle(carried)
          .DrawAt(target, ox, oy, z, true, float(m_lastPoint[0]) + ox, float(m_lastPoint[1]) + oy);
    } else {
      Pen pen(Color(0x64000000), z * 2 * 0.125f);
      pen.SetDashStyle(DashStyleDash);
      target->DrawLine(&pen, m_linkStartPoint[0], m_linkStartPoint[1], m_lastPoint[0], m_lastPoint[1]);
    }
  }
  const bool band = m_rubberBand || m_panelGesture.mode == PanelGesture::kMarquee;  // also the panel's
  if (band && m_rubberRect.Width > 0 && m_rubberRect.Height > 0) {
    Pen pen(Color(0x64000000), 1.3f);
    const REAL dashes[2] = {z * 0.5f, z * 0.25f};
    pen.SetDashPattern(dashes, 2);
    target->DrawRectangle(&pen, m_rubberRect);
  }
  if (m_hoverLink && m_hoveredLink) DrawHoveredLink(target, z);
  // The automatic-link candidates flash: on odd counts in their link's colour, else dashed
  // translucent black.
  for (const CSchematicModifier::LinkCandidate& c : m_autoLinkCandidates) {
    if (!c.out || !c.in) continue;
    uint32_t colour = 0x64000000u;
    if (m_autoLinkTicks % 2 == 1) {
      colour = 0x80000000u;
      CInstOutput* o = c.out.Get()->Output(c.outConnector - c.out.GetInputCount());
      int a = 0, r = 0, g = 0, b = 0;
      if (o && o->GetPinColour(a, r, g, b))
        colour = (uint32_t(a & 0xFF) << 24) | (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) | uint32_t(b & 0xFF);
    }
    Pen pen(Color(colour), z * 2 * 0.125f);
    if (m_autoLinkTicks % 2 == 0) pen.SetDashStyle(DashStyleDash);
    float ax = 0, ay = 0, bx = 0, by = 0;
    c.out.GetConnectorCentre(c.outConnector, z, &ax, &ay);
    c.in.GetConnectorCentre(c.inIndex, z, &bx, &by);
    m_modifier.ToWindowPoint(ax, ay, &ax, &ay);
    m_modifier.ToWindowPoint(bx, by, &bx, &by);
    target->DrawLine(&pen, ax, ay, bx, by);
  }
}

void CSchematicWnd::RenderBuffers() {
  if (m_screenBuffer.Width() == 0 || m_screenBuffer.Height() == 0) return;
  m_screenBuffer.Release();
  m_levelBuffer.Release();
  m_screenBuffer.Recreate();
  m_keyArea = Rect();  // drawn with the rest
  ++m_wholeRenders;
  Render(m_screenBuffer.GetGraphics(), nullptr);
}

// The buffers rendered afresh and put on the screen: a closed menu or dialog leaves no
// part of the window waiting for an unrelated paint.
void CSchematicWnd::RepaintAll() {
  RenderBuffers();
  if (m_screenBuffer.Width() == 0 || m_screenBuffer.Height() == 0) {
    m_bBuffersStale = true;
    if (m_wnd) m_wnd->Invalidate();
    return;
  }
  if (auto g = ClientGraphics()) {
    m_screenBuffer.CopyRect(g.get(), nullptr);
    m_bBuffersStale = false;
  } else {
    m_bBuffersStale = true;
  }
}

void CSchematicWnd::OnPaint(const Rect& r) {
  if (m_onPaint) m_onPaint();
  // A paint of the area RepaintArea has just copied to the window (a scope's picture) finds
  // it there already.
  const Rect keyArea = m_keyArea;
  const bool keys = keyArea.Width > 0 && keyArea.Height > 0;
  const bool fresh = !keys && m_windowFresh && !m_bBuffersStale && m_freshGeneration == m_screenBuffer.Generation() &&
                     r.Width > 0 && r.Height > 0 && r.X >= m_freshArea.X && r.Y >= m_freshArea.Y &&
                     r.GetRight() <= m_freshArea.GetRight() && r.GetBottom() <= m_freshArea.GetBottom();
  m_windowFresh = false;
  // What undo and redo keys changed since the last paint is drawn into the kept pictures.
  if (keys && !m_bBuffersStale) PaintKeyArea();
  m_keyArea = Rect();
  if (m_bBuffersStale) {
    RenderBuffers();
    m_bBuffersStale = false;
  }
  m_bForcePaint = false;
  if (fresh) return;
  auto g = ClientGraphics();
  if (!g) return;
  // Only the area being painted is copied to the window's picture (a scope's repaint of its
  // own area copies that area, not the window), with the keys' area when it lies outside.
  const bool part = r.Width > 0 && r.Height > 0 && m_screenBuffer.Width() > 0 && m_screenBuffer.Height() > 0;
  auto copy = [&] { return part ? m_screenBuffer.CopyRect(g.get(), &r) : m_screenBuffer.DrawCached(g.get()); };
  int guard = 0;
  while (!copy() && guard++ < 2) Render(m_screenBuffer.GetGraphics(), nullptr);
  if (part && keys && !(keyArea.X >= r.X && keyArea.Y >= r.Y && keyArea.GetRight() <= r.GetRight() &&
                        keyArea.GetBottom() <= r.GetBottom()))
    m_screenBuffer.CopyRect(g.get(), &keyArea);
}

void CSchematicWnd::UpdateNow() {
  CSynth* s = Synth();
  if (!s) return;
  KeepPanSnapshotCurrent();
  // Asked for while a picture is drawn: the whole window is drawn again after it.
  if (m_wnd && WaitForDrawUnderWay(Rect(0, 0, m_clientW, m_clientH))) return;
  GuiLockGuard lock(s);
  MidiPaintScope midi(s);  // the render below lets device MIDI through as it draws
  m_modifier.FollowShownModule();  // an attached navigator strip follows the shown module
  if (m_panSnapshotMode && m_panSnapshot && m_screenBuffer.GetGraphics()) {
    PaintRect(Rect(0, 0, m_clientW, m_clientH));
    return;
  }
  m_screenBuffer.Release();
  m_levelBuffer.Release();
  auto g = ClientGraphics();
  if (!g) {
    m_bBuffersStale = true;
    return;
  }
  m_keyArea = Rect();  // drawn with the rest
  int guard = 0;
  while (!m_screenBuffer.DrawCached(g.get()) && guard++ < 2) {
    ++m_wholeRenders;
    Render(m_screenBuffer.GetGraphics(), nullptr);
  }
}

void CSchematicWnd::PaintRect(const Rect& r) {
  GuiLockGuard lock(Synth());
  if (!m_screenBuffer.GetGraphics()) return;
  Render(m_screenBuffer.GetGraphics(), &r);
  if (auto g = ClientGraphics()) m_screenBuffer.CopyRect(g.get(), &r);
}

bool CSchematicWnd::IsVisible() const { return m_wnd && m_wnd->IsVisible(); }

// A component repainted on its own keeps what the editor layer shows over it: the panel
// overlays and, where editing is allowed, the selection's look, tags and buttons.
void CSchematicWnd::DrawEditorLayerOver(Graphics* g, const Rect& area) {
  if (CanEdit() || CanEditPanel())
    m_modifier.Draw(g, float(area.X), float(area.Y), float(area.Width), float(area.Height), true, false, true, false);
  DrawPanelOverlays(g);
}

void CSchematicWnd::RedrawItem(CInst* c) {
  if (!c || m_itemRedrawOff || m_moving || m_resizing || m_linkDrag || m_rubberBand || m_panArmed || m_linkPointDrag)
    return;
  const Rect area = RedrawItemArea(c);
  if (area.Width <= 0 || area.Height <= 0 || !m_wnd) return;
  if (WaitForDrawUnderWay(area)) return;
  GuiLockGuard lock(Synth());
  // On a white background the component's picture (the level there with the editor's layer
  // over it) is also put on the clipboard (for pictures of single components in documents).
  if (m_whiteBackground) {
    Bitmap picture(area.Width, area.Height, PixelFormat32bppPARGB);
    Graphics pg(&picture);
    pg.TranslateTransform(float(-area.X), float(-area.Y));
    m_modifier.DrawLevel(&pg, RectF(area), !m_modifier.IsRunMode(), m_whiteBackground, true);
    DrawEditorLayerOver(&pg, area);
    SetClipboardImage(picture);
  }
  RepaintArea(area);
}

// One area drawn again. With valid buffers the area is drawn into them and copied to the
// window: the level buffer gets the level there, the screen buffer the window's picture
// rendered from it, so the buffers stay whole and the next paint renders nothing again (a
// scope's 25 pictures a second cost their own area, not the level). Without valid buffers
// the area is drawn on the window, and the next paint renders the buffers afresh.
void CSchematicWnd::RepaintArea(const Rect& area) {
  if (!m_wnd) return;
  DrawUnderWay drawing(this);
  Graphics* screen = m_screenBuffer.GetGraphics();
  if (!m_bBuffersStale && !m_panSnapshotMode && screen && m_screenBuffer.Width() == m_clientW &&
      m_screenBuffer.Height() == m_clientH) {
    Graphics* level = m_levelBuffer.GetGraphics();
    if (!m_modifier.IsRunMode() && level && m_levelBuffer.Width() == m_clientW && m_levelBuffer.Height() == m_clientH) {
      const GraphicsState st = level->Save();
      level->SetClip(area);
      m_modifier.DrawLevel(level, RectF(area), true, m_whiteBackground, true);
      level->Restore(st);
    }
    const GraphicsState st = screen->Save();
    screen->SetClip(area);
    Render(screen, &area);
    screen->Restore(st);
    // The area's pixels go to the window's picture as they stand, and the window's repaint
    // asks for the area alone.
    WindowBuffer& wb = m_wnd->Buffer();
    if (wb.Width() != m_clientW || wb.Height() != m_clientH) wb.Resize(m_clientW, m_clientH);
    const Bitmap* picture = m_screenBuffer.GetBitmap();
    // A repaint that changes no pixel (a scope showing silence, a meter at rest) asks nothing
    // of the window: its picture holds those pixels, shown or about to be.
    const bool unchanged = !m_activeClientGraphics && picture && wb.Holds(*picture, area);
    if (!unchanged && (m_activeClientGraphics || !picture || !wb.CopyFrom(*picture, area))) {
      auto g = ClientGraphics();
      if (!g) return;
      const GraphicsState wst = g->Save();
      g->SetClip(area);
      m_screenBuffer.CopyRect(g.get(), &area);
      g->Restore(wst);
    }
    m_windowFresh = true;
    m_freshArea = area;
    m_freshGeneration = m_screenBuffer.Generation();
    return;
  }
  auto g = ClientGraphics();
  if (!g) return;
  g->SetClip(area);
  m_modifier.DrawLevel(g.get(), RectF(area), !m_modifier.IsRunMode(), m_whiteBackground, true);
  DrawEditorLayerOver(g.get(), area);
  m_bBuffersStale = true;
}

Rect CSchematicWnd::RedrawItemArea(CInst* c) const {
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const InstRef ref(c);
  const PixelRect r = ref.GetRectAtZoom(z);
  float x = r.x, y = r.y, w = r.w, h = r.h;
  if (m_whiteBackground) {
    // Room for the name above, the shadow below and no input pins on the left.
    if (!ref.GetCaption().empty()) {
      y -= 2 * z;
      h += 2 * z;
    }
    if (!ref.IsModule()) h += 0.6f * z;
    if (ref.GetInputCount() == 0) {
      x += z;
      w -= z;
    }
  } else {
    x -= 0.25f * z;
    y -= 0.25f * z;
    w += 0.5f * z;
    h += 0.5f * z;
  }
  w += 0.5f * z;
  // Window pixels, each edge rounded to the nearest.
  const int left = int(std::lround(x - ox)), top = int(std::lround(y - oy));
  const int right = int(std::lround(x + w - ox)), bottom = int(std::lround(y + h - oy));
  Rect area(left, top, right - left, bottom - top);
  if (!Rect::Intersect(area, area, Rect(0, 0, m_clientW, m_clientH))) return Rect();
  return area;
}

void CSchematicWnd::RedrawItemRect(int left, int top, int right, int bottom) {
  if (m_itemRedrawOff || m_moving || m_resizing || m_linkDrag || m_rubberBand || m_panArmed || m_linkPointDrag) return;
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  Rect area(int(std::lround(left - ox)), int(std::lround(top - oy)), right - left, bottom - top);
  if (!Rect::Intersect(area, area, Rect(0, 0, m_clientW, m_clientH))) return;
  if (!m_wnd || WaitForDrawUnderWay(area)) return;
  GuiLockGuard lock(Synth());
  RepaintArea(area);
}

// An area asked for while a picture is under way (by device MIDI delivered between the items
// it draws, or by a component whose drawing changes what it shows, as a Selector pulling a new
// index) is drawn after it, at the next turn of the loop, never inside it: the areas asked for
// meanwhile are drawn together, once.
bool CSchematicWnd::WaitForDrawUnderWay(const Rect& area) {
  if (m_drawDepth == 0) return false;
  if (m_areaAfterDraw.Width > 0 && m_areaAfterDraw.Height > 0) {
    Rect::Union(m_areaAfterDraw, m_areaAfterDraw, area);
    return true;
  }
  m_areaAfterDraw = area;
  SetTimer(WindowId(this), kAreaAfterDrawTimer, kMinTimerPeriodMs, [this](WindowId, TimerId) {
    Timers().KillTimer(WindowId(this), kAreaAfterDrawTimer);
    const Rect waiting = m_areaAfterDraw;
    m_areaAfterDraw = Rect();
    if (waiting.Width <= 0 || waiting.Height <= 0) return;
    GuiLockGuard lock(Synth());
    RepaintArea(waiting);
  });
  return true;
}

void CSchematicWnd::CaptureMouse() {
  if (m_wnd) m_wnd->SetCapture();
}

void CSchematicWnd::OnSize(int w, int h) {
  SetClientSize(w, h);
  m_bBuffersStale = true;
}

// ---- Edits

namespace {
ActionRunner g_runner = &RunEditorAction;
}  // namespace

void SetActionRunner(ActionRunner r) { g_runner = r; }
ActionRunner GetActionRunner() { return g_runner; }

void CSchematicWnd::DoAction(ModifierAction* action) {
  // The runner clears the hover item unless the action keeps it.
  if (!action || (!g_runner && !action->KeepsHover())) m_hoverItem.Clear();
  if (!action) return;
  NotifyParent(0);
  if (g_runner) {
    g_runner(this, action);
  } else {
    EditorActionScope acting(Synth());
    action->Do();
    if (CSynth* s = Synth()) s->UpdateAfterEdit(action->TouchesStreams(), false, true);
    delete action;
  }
  if (m_keyNudge) RepaintAfterKey();  // a run of arrow keys is painted once
  NotifyParent(1);
}

// ---- Keys: every key goes to the engine.

void CSchematicWnd::OnKeyDown(int vk, int repeat, unsigned keyFlags) {
  // Arrows nudge the items of a panel edited in place; every other key goes through the key
  // table (where the level is editable), then to the engine.
  HideToolTip();  // the area the tip covered is painted before the key acts
  if (NudgePanelItems(vk)) {
    m_modifier.OnKeyDown(vk, repeat, int(keyFlags));  // the engine still gets the arrow
    return;
  }
  EditorKeyDown(vk, repeat, keyFlags);
}

void CSchematicWnd::OnKeyUp(int vk, int repeat, unsigned keyFlags) {
  EditorKeyUp(vk, repeat, keyFlags);
}


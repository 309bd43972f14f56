// GUI Object, Module GUI and Module Properties components.
#include "modules/guiobject.h"

#include <algorithm>
#include <cmath>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/mousemsg.h"
#include "modules/propbinding.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/modsettings.h"
#include "platform/archive.h"
#include "platform/draw/facerecord.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"

namespace {

// L2R_Draw treats an overlap this narrow or this low as empty, so rounding noise left by the zoom
// does not start a drawing.
constexpr float kEpsilon = 1.1920929e-7f;

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where a plain floor(v +
// 0.5) would give -2.
float RoundHalfAway(float v) { return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }

}  // namespace

// ------------------------------------------------------------------------------------------
// GUI Object

CInstGuiObject::CInstGuiObject(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {}

// The order here must match LoadProperties. When the low four flag bits are all set the area is
// left out, because loading works it out again from the symbol's size.
void CInstGuiObject::SaveProperties(qv::CArchive& ar) {
  if (IsBorderHidden()) m_flags |= 16;
  ar << m_originX << m_originY << m_symbolWidth << m_symbolHeight << m_flags;
  if ((m_flags & 15) != 15) ar << m_areaX << m_areaY << m_areaW << m_areaH;
  ar << m_enabled;
}

// Each group is read only from streams new enough to hold it, in the order SaveProperties writes.
// For an older stream the members of a skipped group keep the values they had.
void CInstGuiObject::LoadProperties(qv::CArchive& ar, int v) {
  ar >> m_originX >> m_originY;
  if (v > 52) {
    ar >> m_symbolWidth >> m_symbolHeight;
    m_symbolWidth = ClampSymbolSize(m_symbolWidth);
    m_symbolHeight = ClampSymbolSize(m_symbolHeight);
  }
  if (v > 54) {
    ar >> m_flags;
    // With all four edge bits set no area is in the stream, so nothing may be read for it. Without
    // bit 16, x and y stay as they were and a 20 by 8 symbol gives an area of 16 by 6; with bit 16
    // it gives 18 by 8 at (-1, 0).
    if ((m_flags & 15) != 15) {
      ar >> m_areaX >> m_areaY >> m_areaW >> m_areaH;
    } else if (m_flags & 16) {
      m_areaX = -1;
      m_areaY = 0;
      m_areaW = float(m_symbolWidth - 2);
      m_areaH = float(m_symbolHeight);
    } else {
      m_areaW = float(m_symbolWidth - 4);
      m_areaH = float(m_symbolHeight - 2);
    }
  }
  if (v > 55) {
    uint8_t e = 1;
    ar >> e;
    m_enabled = e ? 1 : 0;
  }
}

// The point is measured on the symbol, so m_areaX and m_areaY count here, unlike in the mouse
// methods, which test from zero. All four edges belong to the area.
bool CInstGuiObject::PanelContains(float x, float y) {
  return x >= m_areaX && x <= m_areaX + m_areaW && y >= m_areaY && y <= m_areaY + m_areaH;
}

// The link is remembered before the request goes up, because L2R_Mouse sends captured messages
// straight down it. There is one slot: a later attach replaces the earlier link, and a detach
// clears whichever is held.
void CInstGuiObject::R2L_AttachView(int changeId, CLink* link, int) {
  m_pCaptureLink = link;
  if (Input(0)) Input(0)->AttachView(changeId);
}

void CInstGuiObject::R2L_DetachView(int changeId, int) {
  m_pCaptureLink = nullptr;
  if (Input(0)) Input(0)->DetachView(changeId);
}

// Outputs 1 and 2 carry the view's origin here; CInstModStart overrides this to give the area's
// size.
float CInstGuiObject::R2L_GetFloat(int, int out) {
  if (out == 1) return m_originX;
  if (out == 2) return m_originY;
  return 0.0f;
}

void CInstGuiObject::R2L_Redraw(QvWord arg, int) {
  if (Input(0)) Input(0)->Redraw(arg);
}

// Areas travel upwards, so the origin is added, the reverse of the subtraction made for messages
// going down. Width and height need no change.
void CInstGuiObject::R2L_RedrawArea(QvWord arg, float* area, int) {
  if (!area) return;
  // A moved copy goes on: the caller's area stays as it was.
  float moved[4] = {area[0] + m_originX, area[1] + m_originY, area[2], area[3]};
  if (Input(0)) Input(0)->RedrawArea(arg, moved);
}

// Only the position is stored from input 1's area. GetBounds asks for the width and height again
// whenever they are needed.
void CInstGuiObject::L2R_TriggerId(int changeId, int in) {
  if (in != 1 || !Input(1)) return;
  if (float* a = Input(1)->GetArea(changeId)) {
    m_originX = a[0];
    m_originY = a[1];
  }
}

// The change id marks one pass through the links: if the same pass arrives by a second path it is
// ignored. The mouse, draw, hit test and cursor methods share m_handledId, so each new pass needs
// a new id or it is dropped.
void CInstGuiObject::L2R_GetGuiInsts(int changeId, CInstList* list, int) {
  if (changeId == m_handledId) return;
  m_handledId = changeId;
  if (m_enabled && list) list->push_back(this);
}

// The message is shifted in place into the view's coordinates and shifted back at the end, so the
// sender can go on using it. With the origin at 5, an x of 12 goes down as 7. A return between the
// two shifts would leave the message displaced.
void CInstGuiObject::L2R_Mouse(int changeId, CMouseMsg* msg, int) {
  if (!m_enabled || changeId == m_handledId || !msg) return;
  m_handledId = changeId;
  msg->m_x -= m_originX;
  msg->m_y -= m_originY;
  // Captured messages follow the remembered link wherever the pointer is, so a drag goes on
  // outside the area. Plain moves also skip the bounds test; other kinds must lie inside the area,
  // edges included.
  if (msg->m_kind == CMouseMsg::LeftUpCaptured || msg->m_kind == CMouseMsg::MoveCaptured) {
    if (m_pCaptureLink) m_pCaptureLink->PassMouse(changeId, msg);
  } else if (msg->m_kind == CMouseMsg::Move) {
    if (Output(0)) Output(0)->MouseEvent2(changeId, msg);
  } else if (msg->m_x >= 0 && msg->m_x <= m_areaW && msg->m_y >= 0 && msg->m_y <= m_areaH) {
    if (Output(0)) Output(0)->MouseEvent2(changeId, msg);
  }
  msg->m_x += m_originX;
  msg->m_y += m_originY;
}

void CInstGuiObject::L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float z, int, CInst* drawState,
                              const float* clip) {
  // The repeat test applies only with a synth. RenderPanelImage uses the fixed id 1 without one,
  // and a second drawing would otherwise be refused.
  if (!m_enabled || (GetSynth() && changeId == m_handledId)) return;
  m_handledId = changeId;
  // The offset is what gets subtracted from a scaled position, so moving the origin right makes it
  // smaller: at zoom 2, origin 10 and offset 0 it becomes -20, and the view's zero lands at pixel
  // 20.
  const float ox2 = ox - m_originX * z, oy2 = oy - m_originY * z;
  float bx, by, bw, bh;
  GetBounds(bx, by, bw, bh);
  const float R[4] = {bx * z, by * z, bw * z, bh * z};
  float C2[4];
  if (clip) {
    const float x0 = std::max(clip[0], R[0]), y0 = std::max(clip[1], R[1]);
    const float x1 = std::min(clip[0] + clip[2], R[0] + R[2]), y1 = std::min(clip[1] + clip[3], R[1] + R[3]);
    // A clip from 0 to 10 and bounds starting at 10 overlap by nothing, so everything below is
    // spared the drawing call.
    if (x1 - x0 <= kEpsilon || y1 - y0 <= kEpsilon) return;
    // The components below measure from the view's own origin, so the clip handed to them is moved
    // there. Taking ox2 off again further down gives the place on the target.
    C2[0] = x0 - m_originX * z;
    C2[1] = y0 - m_originY * z;
    C2[2] = x1 - x0;
    C2[3] = y1 - y0;
  } else {
    C2[0] = 0;
    C2[1] = 0;
    C2[2] = R[2];
    C2[3] = R[3];
  }
  if (!g || !Output(0)) return;
  float dx = C2[0] - ox2, dy = C2[1] - oy2, dw = C2[2], dh = C2[3];
  // At zooms other than 8, with a parent, the clip gets a pixel more on each side, and one more is
  // then added at the right and bottom in every case. A width of 20 becomes 23, or 21 at zoom 8.
  if (CInstCustom* p = GetParent(); p && z != 8.0f) {
    dx -= 1;
    dy -= 1;
    dw += 2;
    dh += 2;
  }
  dw += 1;
  dh += 1;
  // The caller's clip is kept and put back after the drawing, since the components below draw on
  // the same Graphics and must not leave it narrowed.
  qv::Region saved;
  g->GetClip(&saved);
  g->IntersectClip(qv::RectF(dx, dy, dw, dh));
  Output(0)->Draw(changeId, g, ox2, oy2, z, drawState, C2);
  g->SetClip(&saved);
}

bool CInstGuiObject::L2R_HitTest(QvWord flag, int changeId, float x, float y, int) {
  if (!m_enabled || changeId == m_handledId) return false;
  m_handledId = changeId;
  const float x2 = x - m_originX, y2 = y - m_originY;
  if (x2 >= 0 && x2 <= m_areaW && y2 >= 0 && y2 <= m_areaH && Output(0))
    return Output(0)->MouseEvent(flag, changeId, x2, y2);
  return false;
}

// The sums are made in copies, so x and y change only when a component above gives an answer. The
// width and height go up by reference.
bool CInstGuiObject::R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int) {
  float x2 = x + m_originX, y2 = y + m_originY;
  if (Input(0) && Input(0)->GetWndArea(changeId, x2, y2, w, h)) {
    x = x2;
    y = y2;
    return true;
  }
  return false;
}

void CInstGuiObject::L2R_GetWirelessOuts(int changeId, CInstList* list, int) {
  if (changeId == m_handledId) return;
  m_handledId = changeId;
  if (Output(0)) Output(0)->GetWirelessOuts(changeId, list);
}

// Returns -1 when nothing below was asked: disabled, already visited in this pass, outside the
// area or without an output.
int CInstGuiObject::L2R_GetMouseCursor(int changeId, int, float x, float y) {
  if (!m_enabled || changeId == m_handledId) return -1;
  m_handledId = changeId;
  const float x2 = x - m_originX, y2 = y - m_originY;
  if (x2 < 0 || x2 > m_areaW || y2 < 0 || y2 > m_areaH || !Output(0)) return -1;
  return Output(0)->GetMouseCursor(changeId, x2, y2);
}

// The result points into this object and the next call writes over it, so a caller that needs the
// values longer must copy them. The position is zero because the view counts from its own corner.
float* CInstGuiObject::R2L_GetViewArea(QvWord, int) {
  m_viewRect[0] = 0;
  m_viewRect[1] = 0;
  m_viewRect[2] = m_areaW;
  m_viewRect[3] = m_areaH;
  return m_viewRect;
}

// The position is the stored origin but the size comes fresh from input 1. Without an area there
// all four values are zero, which makes L2R_Draw stop early whenever it was given a clip.
void CInstGuiObject::GetBounds(float& x, float& y, float& w, float& h) {
  x = y = w = h = 0;
  float* a = Input(1) ? Input(1)->GetArea(NewChangeId()) : nullptr;
  if (!a) return;
  x = m_originX;
  y = m_originY;
  w = a[2];
  h = a[3];
}

// The origin is changed before anything is sent, so a component that reads it back through
// R2L_GetFloat gets the new values.
void CInstGuiObject::MoveViewBy(float dx, float dy) {
  m_originX += dx;
  m_originY += dy;
  if (Output(0)) Output(0)->ViewAreaChanged(NewChangeId());
  if (Output(1)) Output(1)->Send(NewChangeId());
  if (Output(2)) Output(2)->Send(NewChangeId());
}

// ------------------------------------------------------------------------------------------
// Module GUI

CInstModStart::CInstModStart(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y, bool reg)
    : CInstGuiObject(synth, parent, symbol, x, y) {
  // A derived class passes false for reg and registers itself once its own setup is done.
  if (reg && parent) parent->RegisterPanelComponent(this);
}

CInstModStart::~CInstModStart() {
  FreePanelImage();
  if (CInstCustom* p = GetParent()) p->UnregisterPanelComponent(this);
}

void CInstModStart::FreePanelImage() {
  delete m_pPanelImage;
  m_pPanelImage = nullptr;
}

// Draws one part of the panel, given in pixels, into the picture this object owns. An empty part
// stands for the whole panel. While pictures are frozen it returns at once and the last picture
// stays.
void CInstModStart::RenderPanelImage(float z, CInst* drawState, const float* clip, int partX, int partY, int partW,
                                     int partH, float pixelRatio) {
  if (GetSynth() && GetSynth()->m_panelImageFreeze) return;
  if (partW <= 0 || partH <= 0) {
    partX = partY = 0;
    // The cast drops any fraction and the added pixel covers it: an area 16 wide at zoom 8 gives
    // 129 pixels.
    partW = int(m_areaW * z) + 1;
    partH = int(m_areaH * z) + 1;
  }
  // A picture of the same size is cleared and used again (a scope repaints the same part 25
  // times a second).
  qv::Bitmap* image = m_pPanelImage;
  // The member is null while the picture is drawn, so a FreePanelImage reached from the drawing
  // has nothing to delete and the local pointer stays valid.
  m_pPanelImage = nullptr;
  // The picture has the pixels of the surface it goes on (a screen's scale gives more).
  const float ratio = pixelRatio > 1.0f ? pixelRatio : 1.0f;
  const bool reuse = image && int(image->GetWidth()) == partW && int(image->GetHeight()) == partH &&
                     image->PixelRatio() == ratio;
  if (!reuse) {
    delete image;
    image = new qv::Bitmap(partW, partH, qv::PixelFormat32bppPARGB, ratio);
  }
  {
    // The inner block ends this Graphics before the picture is stored and can be drawn from.
    qv::Graphics g(image);
    // Cleared unless the panel's first drawing is an opaque fill of the whole picture.
    if (reuse) g.ClearLazily(qv::Color(0));
    g.SetSmoothingMode(qv::SmoothingModeHighQuality);
    g.SetTextRenderingHint(qv::TextRenderingHintAntiAlias);
    // The components draw in whole-panel pixels; the shift brings the corner of the wanted part to
    // the picture's zero.
    g.TranslateTransform(float(-partX), float(-partY));
    if (CInstOutput* o = Output(0)) o->Draw(GetSynth() ? NewChangeId() : 1, &g, 0, 0, z, drawState, clip);
  }
  m_pPanelImage = image;
}

// Either paints by way of the panel's picture or draws the components straight onto the target. x
// and y are unscaled and are multiplied by the zoom here. m_pictureOpaque tells whether this call
// covered its part completely, and is cleared first because several paths draw no picture.
void CInstModStart::DrawOnSymbol(float x, float y, qv::Graphics* g, float z, CInst* drawState, const float* clip,
                                 bool useImage) {
  if (!g) return;
  if (useImage) {
    // Only the part of the panel's picture that the target's clip shows is rendered (a
    // scope's repaint of its own area costs that area, not the panel), with two pixels more
    // on each side, so that the pixels drawn from it are those of the whole picture.
    const int fullW = int(m_areaW * z) + 1, fullH = int(m_areaH * z) + 1;
    int left = 0, top = 0, right = fullW, bottom = fullH;
    qv::RectF shown;
    // If the clip cannot be read the whole picture is rendered. For a panel at pixel 100 and a
    // clip from 130 to 150, left is 28 and right is 52, so a picture 24 wide is drawn at 128.
    if (g->GetVisibleClipBounds(&shown) == qv::Ok) {
      const float px = x * z, py = y * z;
      left = std::max(left, int(std::floor(shown.X - px)) - 2);
      top = std::max(top, int(std::floor(shown.Y - py)) - 2);
      right = std::min(right, int(std::ceil(shown.GetRight() - px)) + 2);
      bottom = std::min(bottom, int(std::ceil(shown.GetBottom() - py)) + 2);
    }
    m_pictureOpaque = false;
    if (right > left && bottom > top) {
      RenderPanelImage(z, drawState, clip, left, top, right - left, bottom - top, g->PixelRatio());
      if (m_pPanelImage) {
        g->DrawImage(m_pPanelImage, x * z + float(left), y * z + float(top));
        // A frozen picture was not rendered by this call, so it is not reported as opaque even if
        // it is.
        m_pictureOpaque = !(GetSynth() && GetSynth()->m_panelImageFreeze) && m_pPanelImage->IsOpaque();
      }
    } else {
      qv::KeepFaceParts();  // none of the panel is shown afresh: its items stand (QV_FACE_LOG)
    }
    g->SetSmoothingMode(qv::SmoothingModeHighQuality);
    // Off the shown module the image is kept only when memory is not to be spared.
    CInstCustom* module = GetParent();
    const bool offShown = module && GetSynth() && module->GetParent() != GetSynth()->m_pCurrentModule;
    const bool exportedPlugin = RunningModeFlags::exported && !RunningModeFlags::exportedProgram;
    // An exported plugin drops the picture off the shown module in every case. Elsewhere a frozen
    // picture is kept, because RenderPanelImage could not make it again until the freeze ends.
    if (GetSynth() && offShown &&
        (exportedPlugin || (ModuleSettings().memoryOverSpeed && !GetSynth()->m_panelImageFreeze)))
      FreePanelImage();
    return;
  }
  m_pictureOpaque = false;
  qv::Region saved;
  g->GetClip(&saved);
  // The clip is set before the shift because its rectangle is in the target's coordinates. The
  // opposite shift comes before the old clip is put back for the same reason.
  g->SetClip(qv::RectF(x * z, y * z, m_areaW * z, m_areaH * z));
  g->TranslateTransform(x * z, y * z);
  if (CInstOutput* o = Output(0)) o->Draw(NewChangeId(), g, 0, 0, z, drawState, clip);
  g->TranslateTransform(-x * z, -y * z);
  g->SetClip(&saved);
}

// Picks the margins for ClampArea, UpdateLayout and SetArea: true selects the wider ones.
// Components with fewer than four inputs count as off, and so do the properties kind.
bool CInstModStart::IsInput3Off() {
  if (IsProperties() || GetInputCount() < 4) return true;
  return !Input(3)->GetBoolean(NewChangeId());
}

void CInstModStart::LoadProperties(qv::CArchive& ar, int v) {
  if (v > 9) CInstGuiObject::LoadProperties(ar, v);
}

float CInstModStart::R2L_GetFloat(int, int out) {
  if (out == 1) return m_areaW;
  if (out == 2) return m_areaH;
  return 0.0f;
}

// The observer gets a null area, meaning the whole panel. RedrawPanelArea is then called directly,
// since going through R2L_RedrawArea would tell the observer a second time.
void CInstModStart::R2L_Redraw(QvWord arg, int) {
  if (s_redrawObserver) s_redrawObserver(this, nullptr);
  float region[4] = {0, 0, m_areaW, m_areaH};
  RedrawPanelArea(arg, region, 0);
}

// When the module's symbol is on the shown level, or its panel is the pressed one, the area
// becomes window pixels here. At zoom 8, grid x 10, m_areaX 1, x 2 and view x 20 the result is 8 *
// 11 - 20 + 16 = 84. Otherwise the question goes further up.
bool CInstModStart::R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) {
  CInstCustom* m = m_pParent;
  CSynth* s = GetSynth();
  CInstCustom* parent = m ? m->GetParent() : nullptr;
  if (m && s && parent && (m == s->m_pPressedPanelModule || parent == s->m_pCurrentModule)) {
    const float z = parent->GetZoom();
    x = z * (float(m->GetGridX()) + m_areaX) - parent->m_viewX + z * x;
    y = z * y + (z * (float(m->GetGridY()) + m_areaY) - parent->m_viewY);
    w *= z;
    h *= z;
    return true;
  }
  return CInstGuiObject::R2L_GetWndArea(changeId, x, y, w, h, out);
}

void CInstModStart::R2L_RedrawArea(QvWord arg, float* area, int out) {
  if (s_redrawObserver) s_redrawObserver(this, area);
  RedrawPanelArea(arg, area, out);
}

void CInstModStart::RedrawPanelArea(QvWord arg, float* area, int out) {
  CSynth* s = GetSynth();
  if (!area || !s) return;
  CInstGuiObject::R2L_RedrawArea(arg, area, out);
  // The module's own panel, shown on its symbol in the engine's shown level: the area is
  // repainted there (in grid squares of the module, offset by the panel's area).
  CInstCustom* m = m_pParent;
  // Nothing is repainted while redraws are suspended, or when the module has another component as
  // its panel. The request up input 0 has already gone out by then.
  if (s->m_pView && m && m->GetParent() && m->GetParent() == s->m_pCurrentModule && s->m_redrawSuspendCount < 1 &&
      m->m_pPanelComponent == this)
    s->InvalidateInstRegion(m, area[0] + m_areaX, area[1] + m_areaY, area[2], area[3]);
}

// The position arrives as two separate numbers here, where the base class takes both from one
// area.
void CInstModStart::L2R_TriggerId(int changeId, int in) {
  if (in == 1 && Input(1)) m_originX = Input(1)->GetFloat(changeId);
  if (in == 2 && Input(2)) m_originY = Input(2)->GetFloat(changeId);
}

void CInstModStart::L2R_Mouse(int changeId, CMouseMsg* msg, int in) {
  if (!m_enabled || changeId == m_handledId || !msg) return;
  if (msg->m_kind == CMouseMsg::Move) {
    CInstInput* mi = Input(MouseInputIndex());
    // A linked mouse input decides whether moves pass; an unlinked one leaves it to the stored
    // default. A refused move does not mark the change id, and neither does an allowed one here:
    // the base method would take the marked id for a repeat and drop the message.
    const bool allow = mi && mi->GetLinkCount() ? mi->GetBoolean(NewChangeId()) : m_mouseMoveDefault != 0;
    if (!allow) return;
  }
  CInstGuiObject::L2R_Mouse(changeId, msg, in);
}

// Takes a message in the coordinates of the level that holds the module's symbol. With the module
// at grid x 10 and m_areaX 1, an x of 14 goes down as 3. Both coordinate pairs are restored
// afterwards, but m_pSourcePanel stays set to this panel.
void CInstModStart::OnPanelEvent(CMouseMsg* msg) {
  CInstCustom* m = GetParent();
  if (!msg || !m) return;
  if (msg->m_kind == CMouseMsg::Move) {
    CInstInput* mi = Input(MouseInputIndex());
    const bool allow = mi && mi->GetLinkCount() ? mi->GetBoolean(NewChangeId()) : m_mouseMoveDefault != 0;
    if (!allow) return;
  }
  const float dx = m->GetGridX() + m_areaX, dy = m->GetGridY() + m_areaY;
  msg->m_x -= dx;
  msg->m_y -= dy;
  msg->m_panelX -= dx;
  msg->m_panelY -= dy;
  msg->m_pSourcePanel = this;
  if (Output(0)) Output(0)->MouseEvent2(NewChangeId(), msg);
  msg->m_x += dx;
  msg->m_y += dy;
  msg->m_panelX += dx;
  msg->m_panelY += dy;
}

// A detached panel is taken off its module so the module does not go on using it; Reattach
// registers it again.
void CInstModStart::Detach() {
  CInst::Detach();
  if (CInstCustom* p = GetParent()) p->UnregisterPanelComponent(this);
}

void CInstModStart::Reattach() {
  CInst::Reattach();
  if (CInstCustom* p = GetParent()) p->RegisterPanelComponent(this);
}

// The size is the panel's own, so no question goes up input 1 as in the base class.
void CInstModStart::GetBounds(float& x, float& y, float& w, float& h) {
  x = y = w = h = 0;
  if (!GetParent()) return;
  x = m_originX;
  y = m_originY;
  w = m_areaW;
  h = m_areaH;
}

// Unlike the base method this sends nothing, because the outputs report the size and moving leaves
// that alone.
void CInstModStart::MoveViewBy(float dx, float dy) {
  m_originX += dx;
  m_originY += dy;
}

// Raises the low edges first and shrinks the size by as much, so the far edge stays put, then
// pulls the area back inside the far margin and caps its size at no less than 1. On a symbol 20
// wide with b true, x -3 and width 10 become x 1 and width 6.
void CInstModStart::ClampArea(bool b) {
  const float lx = b ? 1.0f : -1.0f, ly = b ? 1.0f : 0.0f, rm = b ? 3.0f : 1.0f, bm = b ? 1.0f : 0.0f;
  const float W = float(m_symbolWidth), H = float(m_symbolHeight);
  const float x0 = m_areaX, y0 = m_areaY;
  m_areaX = std::max(m_areaX, lx);
  m_areaY = std::max(m_areaY, ly);
  m_areaW -= m_areaX - x0;
  m_areaH -= m_areaY - y0;
  m_areaX = std::min(m_areaX, W - m_areaW - rm);
  m_areaY = std::min(m_areaY, H - m_areaH - bm);
  m_areaW = std::max(std::min(m_areaW, W - m_areaX - rm), 1.0f);
  m_areaH = std::max(std::min(m_areaH, H - m_areaY - bm), 1.0f);
}

// All three outputs must exist before any is used, so the count is tested once for them all.
void CInstModStart::Announce() {
  if (GetSynth() && GetOutputCount() >= 3) {
    Output(0)->ViewAreaChanged(NewChangeId());
    Output(1)->Send(NewChangeId());
    Output(2)->Send(NewChangeId());
  }
}

void CInstModStart::UpdateLayout() {
  const bool b = IsInput3Off();
  const float rm = b ? 3.0f : 1.0f, bm = b ? 1.0f : 0.0f;
  // Bits 4 and 8 tie the right and bottom edges to the symbol, so the size follows it: a symbol 24
  // wide with x 1 and a right margin of 3 gives 20. Untied edges keep their size until the clamp.
  if (m_flags & 4) m_areaW = float(m_symbolWidth) - m_areaX - rm;
  if (m_flags & 8) m_areaH = float(m_symbolHeight) - m_areaY - bm;
  // One pass can leave an area wider or taller than the margins allow outside them (pulled
  // left past the lowest x); the second pass settles it, so that a layout run again (the next
  // load of the saved schematic, a copy, an undo) keeps the area it was given.
  ClampArea(b);
  // For x 5 and width 30 on a symbol 20 wide with b true, the first pass gives x -13 and width 30,
  // and this one gives x 1 and width 16. A third would change nothing.
  ClampArea(b);
  Announce();
}

// With send false the area is rounded and clamped but the edge bits and outputs are left alone.
void CInstModStart::SetArea(float x, float y, float w, float h, bool send) {
  m_areaX = RoundHalfAway(x);
  m_areaY = RoundHalfAway(y);
  m_areaW = RoundHalfAway(w);
  m_areaH = RoundHalfAway(h);
  const bool b = IsInput3Off();
  ClampArea(b);
  ClampArea(b);
  if (!send) return;
  const float lx = b ? 1.0f : -1.0f, ly = b ? 1.0f : 0.0f, rm = b ? 3.0f : 1.0f, bm = b ? 1.0f : 0.0f;
  auto setBit = [&](uint8_t bit, bool on) { m_flags = on ? uint8_t(m_flags | bit) : uint8_t(m_flags & ~bit); };
  // Comparing floats exactly works because the area was rounded and the margins and symbol size
  // are whole numbers. An area touching all four margins sets all four bits, and SaveProperties
  // then leaves it out of the stream.
  setBit(1, m_areaX == lx);
  setBit(2, m_areaY == ly);
  setBit(4, m_areaX + m_areaW == float(m_symbolWidth) - rm);
  setBit(8, m_areaY + m_areaH == float(m_symbolHeight) - bm);
  Announce();
}

void CInstModStart::ResizeArea(float w, float h) {
  // The symbol grows by what the area grows, so this must run while m_areaW still holds the old
  // width: area 16 to 20 takes a symbol from 20 to 24.
  m_symbolWidth = int(w - m_areaW + float(m_symbolWidth));
  m_symbolHeight = int(h - m_areaH + float(m_symbolHeight));
  m_areaW = w;
  m_areaH = h;
  CInstCustom* p = GetParent();
  // The module's registered panel leaves the layout to the module; any other panel lays itself
  // out.
  if (p && p->m_pPanelComponent == this) p->LayoutConnectors();
  else UpdateLayout();
}

// A missing output counts as unlinked.
bool CInstModStart::IsViewUnlinked() { return !Output(0) || Output(0)->GetLinkCount() == 0; }

// ------------------------------------------------------------------------------------------
// Module Properties

CInstModStartProps::CInstModStartProps(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstModStart(synth, parent, symbol, x, y, false) {
  m_symbolWidth = 20;
  m_symbolHeight = 8;
  // Registration waits until here because during the base constructor the object is not yet of
  // this class, so virtual calls would miss its overrides, and its size would not be set.
  if (parent) parent->RegisterPanelComponent(this);
}

// ------------------------------------------------------------------------------------------
// Factory registration

namespace {
CInst* MakeGuiObject(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) { return new CInstGuiObject(e, p, s, x, y); }
CInst* MakeModStart(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) { return new CInstModStart(e, p, s, x, y, true); }
CInst* MakeModStartProps(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) {
  return new CInstModStartProps(e, p, s, x, y);
}
// These constants register the types during static initialization, so no other code has to call in
// here for it.
const ComponentRegistrar regGuiObject("CInstGuiObject", {146}, &MakeGuiObject);
const ComponentRegistrar regModStart("CInstModStart", {16}, &MakeModStart);
const ComponentRegistrar regModStartProps("CInstModStartProps", {400}, &MakeModStartProps);
}  // namespace

// ------------------------------------------------------------------------------------------
// To Child MGUIs and Tooltip Help


CInst* FindAttachedViewChildren(CInstModStart* panel) {
  // Returns the module's view-children component when the panel's output 0 leads to it, directly
  // or through other components, and null otherwise.
  if (!panel || !panel->GetParent()) return nullptr;
  CInst* target = panel->GetParent()->m_viewChildren;
  if (!target) return nullptr;
  // Follow output 0 of each linked component, breadth first, each component once.
  std::vector<CInst*> todo{panel}, seen;
  while (!todo.empty()) {
    CInst* c = todo.back();
    todo.pop_back();
    // A component reached by two paths is queued twice and dropped here the second time, which
    // also ends loops in the links. The newest entry is taken first, but the order does not
    // matter, as only reaching the target counts.
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
    seen.push_back(c);
    if (c == target) return target;
    if (CInstOutput* o = c->Output(0))
      for (CLink* l : o->Links())
        if (l->GetEnd() && l->GetEnd()->GetOwner()) todo.push_back(l->GetEnd()->GetOwner());
  }
  return nullptr;
}

// Adds to the list, for each child module or module behind a bound property, the component that
// feeds its panel from the parent's view. Entries are appended, so the caller decides whether the
// list starts empty.
void CollectChildViewSources(CInstCustom* m, CInstList& out) {
  if (!m) return;
  for (CInst* c : m->Contents().m_children) {
    CInstCustom* s = nullptr;
    if (c->IsModule()) s = static_cast<CInstCustom*>(c);
    else if (c->IsPropertyBound() && c->GetPropertyLink()) s = c->GetPropertyLink()->GetPanel();
    if (!s) continue;
    // Gives null when the module has no panel or one of another class; the search then goes on
    // inside that module.
    auto* panel = dynamic_cast<CInstModStart*>(s->FindPanelComponent());
    if (panel && panel->Input(0)) {
      for (CLink* l : panel->Input(0)->Links()) {
        CInst* from = l->GetStart() ? l->GetStart()->GetOwner() : nullptr;
        if (from && from->IsViewInParent()) {
          out.push_back(from);
          // One source per panel is enough; a second would make the same panel appear twice.
          break;
        }
      }
    }
    // A module whose panel leads to its own view-children component serves its children through
    // that. Going into it here as well would list them twice.
    if (!FindAttachedViewChildren(panel)) CollectChildViewSources(s, out);
  }
}

// The leading :: is needed because inside the class the bare name means this method, not the
// function above.
void CInstCustom::CollectChildViewSources(CInstList& out) { ::CollectChildViewSources(this, out); }

CInstViewChildren::CInstViewChildren(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {
  if (parent) parent->SetViewChildren(this);
}

CInstViewChildren::~CInstViewChildren() {
  if (CInstCustom* p = GetParent()) p->ClearViewChildren(this);
}

std::string CInstViewChildren::GetHelpText() {
  return "The Module GUI component will automatically link to child Module GUIs if these are attached to a From "
         "Parent MGUI component. The To Child MGUIs mponent is provided to allow you to control when those links are "
         "establised.\nThis is an advanced component and is not usually needed";
}

// The list is filled on first use and then kept. An empty result is not remembered, so the search
// runs again at the next call.
void CInstViewChildren::Collect() {
  if (m_list.empty() && GetParent()) GetParent()->CollectChildViewSources(m_list);
}

void CInstViewChildren::L2R_GetGuiInsts(int changeId, CInstList* list, int) {
  Collect();
  for (CInst* c : m_list)
    if (c->Output(0)) c->Output(0)->GetGuiInsts(changeId, list);
}

void CInstViewChildren::L2R_Mouse(int changeId, CMouseMsg* msg, int) {
  Collect();
  // Drawing runs from the front of the list, so the last entry lies on top; the mouse starts from
  // the back and reaches that one first. The message still goes on to the others.
  for (auto it = m_list.rbegin(); it != m_list.rend(); ++it)
    if ((*it)->Output(0)) (*it)->Output(0)->MouseEvent2(changeId, msg);
}

void CInstViewChildren::L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float z, int, CInst* drawState,
                                 const float* clip) {
  Collect();
  // The offsets and clip go on unchanged, because this component has no origin of its own. Each
  // source shifts them for itself.
  for (CInst* c : m_list)
    if (c->Output(0)) c->Output(0)->Draw(changeId, g, ox, oy, z, drawState, clip);
}

bool CInstViewChildren::L2R_HitTest(QvWord flag, int changeId, float x, float y, int) {
  Collect();
  // The search ends at the first source that reports a hit, so later ones are not asked.
  for (CInst* c : m_list)
    if (c->Output(0) && c->Output(0)->MouseEvent(flag, changeId, x, y)) return true;
  return false;
}

void CInstViewChildren::Detach() {
  CInst::Detach();
  if (CInstCustom* p = GetParent()) p->ClearViewChildren(this);
  // The list holds plain pointers to other components, so it is emptied here and collected afresh
  // at the next use.
  m_list.clear();
}

void CInstViewChildren::Reattach() {
  CInst::Reattach();
  if (CInstCustom* p = GetParent()) p->SetViewChildren(this);
}

std::string CInstMHelp::GetText() { return Input(0) ? Input(0)->GetString(NewChangeId()) : std::string(); }

std::string CInstMHelp::GetHelpText() {
  // The doubled backslashes show the reader the two characters to type, while the single one
  // breaks the line in this text.
  return "Allows you to add help text for your module. This appears as a tooltip when you hover over a component\n"
         "Start with the title then add \\n before writing the text. Use \\n subsequently to start a new paragraph";
}

namespace {
CInst* MakeViewChildren(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) { return new CInstViewChildren(e, p, s, x, y); }
CInst* MakeMHelp(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) { return new CInstMHelp(e, p, s, x, y); }
const ComponentRegistrar regViewChildren("CInstViewChildren", {187}, &MakeViewChildren);
const ComponentRegistrar regMHelp("CInstMHelp", {170}, &MakeMHelp);
}  // namespace

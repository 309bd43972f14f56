/*
 * Gives text controls shared helpers that pull font, colour, area and view from a component's
 * inputs and draw or map with them. The area helpers rely on one input order: 0 is the view and 1
 * the area, and DrawAreaText also takes the font from 2 and the colour from 3. Missing inputs lead
 * to a default or to no action.
 */
#include "components/gui/controltext.h"

#include "core/inst_input.h"
#include "core/synth.h"
#include "platform/draw/draw.h"
#include "platform/draw/facerecord.h"

namespace guicontrols {

// The defaults are set first, so the caller has a usable family and style even without a font. The
// pulled font's size is not passed on.
void FontOfInput(CInst* c, int in, int changeId, std::string& family, int& style) {
  family = "Arial";
  style = 0;
  CInstInput* i = c->Input(in);
  const qv::Font* f = i ? i->GetFont(changeId, 1.0f) : nullptr;
  if (!f) return;
  if (!f->Family().Name().empty()) family = f->Family().Name();
  style = f->GetStyle();
}

uint32_t BgrOfInput(CInst* c, int in, int changeId, uint32_t fallback) {
  CInstInput* i = c->Input(in);
  const uint32_t* col = i ? i->GetColour(changeId) : nullptr;
  return col ? ToBgr(*col) : fallback;
}

void DrawAreaText(CInst* c, int changeId, qv::Graphics* g, float ox, float oy, float z, const std::string& text) {
  CInstInput* in = c->Input(1);
  const float* a = in ? in->GetArea(changeId) : nullptr;
  if (!a || !g) return;
  // The area is scaled by z and shifted by the origin. The top moves down by z/8 and the height
  // shrinks by as much, so the bottom edge stays put.
  const float x = z * a[0] - ox, y = z * a[1] - oy + z / 8, w = z * a[2], h = z * a[3] - z / 8;
  // The text is held inside its area: where the clip does not reach it, it is passed over
  // before its font and colour are pulled (a scope's repaint beside an edit box).
  if (w > 0 && h > 0 && !g->MayReach(qv::RectF(x, y, w, h), 0)) {
    qv::KeepFaceTexts();  // the picture keeps the text drawn before (QV_FACE_LOG)
    return;
  }
  std::string family;
  int style = 0;
  FontOfInput(c, 2, changeId, family, style);
  // The font size follows the area's height: with z 8 and a height of 2, h is 15 and the size 11.
  // An area too low for a positive size draws nothing.
  const float size = h - z / 2;
  if (!(size > 0) || text.empty()) return;
  qv::Font font(family, size, style, qv::UnitPixel);
  CInstInput* ci = c->Input(3);
  const uint32_t* col = ci ? ci->GetColour(changeId) : nullptr;
  qv::SolidBrush brush(qv::Color(col ? *col : 0xFF000000u));
  qv::StringFormat fmt;
  fmt.SetAlignment(qv::StringAlignmentNear);
  fmt.SetLineAlignment(qv::StringAlignmentCenter);
  g->DrawString(text, &font, qv::RectF(x, y, w, h), &fmt, &brush);
}

bool MapInputArea(CInst* c, int changeId, float& x, float& y, float& w, float& h) {
  CInstInput* in = c->Input(1);
  const float* a = in ? in->GetArea(changeId) : nullptr;
  if (!a) return false;
  x = a[0];
  y = a[1];
  w = a[2];
  h = a[3];
  CInstInput* view = c->Input(0);
  // The four values are filled before the view converts them, so use them only when the answer is
  // true.
  return view && view->GetWndArea(changeId, x, y, w, h);
}

void RedrawInputArea(CInst* c, int changeId) {
  CInstInput* in = c->Input(1);
  const float* a = in ? in->GetArea(changeId) : nullptr;
  CInstInput* view = c->Input(0);
  if (!a || !view) return;
  // The view gets a copy, so the array owned by the area's source is not handed on.
  float area[4] = {a[0], a[1], a[2], a[3]};
  view->RedrawArea(changeId, area);
}

IEngineView* PanelViewOf(CSynth* s) {
  if (!s) return nullptr;
  // An open custom dialog takes precedence over the engine's own view.
  if (s->m_pCustomDialog) return static_cast<IEngineView*>(s->m_pCustomDialog);
  return s->m_pView;
}

uintptr_t ChildWindowOf(CSynth* s) {
  if (!s) return 0;
  if (s->m_pAltPanelWindow) return reinterpret_cast<uintptr_t>(s->m_pAltPanelWindow);
  return s->m_pView ? s->m_pView->ChildWindowParent() : 0;
}

}  // namespace guicontrols

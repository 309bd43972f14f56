#include "editor/modifier.h"

#include <algorithm>
#include <cmath>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/linkrules.h"
#include "modules/instcustom.h"
#include "platform/keyboard.h"

using namespace qv;

CInstCustom* CSchematicModifier::ShownModule() const { return m_pSynth ? m_pSynth->m_pCurrentModule : nullptr; }

bool CSchematicModifier::IsRunMode() const { return m_pSynth && RunningModeFlags::exported; }

float CSchematicModifier::GetZoom() const {
  CInstCustom* m = ShownModule();
  return m ? m->GetZoom() : 8.0f;
}

void CSchematicModifier::GetViewOffset(float* x, float* y) const {
  CInstCustom* m = ShownModule();
  *x = m ? m->m_viewX : 0.0f;
  *y = m ? m->m_viewY : 0.0f;
}

void CSchematicModifier::SetViewOffset(float x, float y) {
  if (CInstCustom* m = ShownModule()) {
    m->m_viewX = x;
    m->m_viewY = y;
  }
}

InstRef CSchematicModifier::HitTestComponent(int sx, int sy, bool ctrl) const {
  CInstCustom* m = ShownModule();
  if (!m) return InstRef();
  const float z = GetZoom();
  const bool run = IsRunMode();
  auto hit = [&](CInst* c) {
    if (!c) return false;
    InstRef r(c);
    if (r.GetRectAtZoom(z).Contains(float(sx), float(sy)) && (!run || c->IsModule())) return true;
    (void)ctrl;  // name labels are hit only outside run mode (the editor adds that test)
    return false;
  };
  for (auto it = m_selection.rbegin(); it != m_selection.rend(); ++it)
    if (hit(it->Get())) return *it;
  const auto& ch = m->Contents().m_children;
  for (auto it = ch.rbegin(); it != ch.rend(); ++it)
    if (hit(*it)) return InstRef(*it);
  return InstRef();
}

bool CSchematicModifier::CanLink(const InstRef& out, int outConnector, const InstRef& in, int inIndex) const {
  const bool shiftCtrl = qv::IsKeyDown(0x10) && qv::IsKeyDown(0x11);
  return CanLinkConnectors(out, outConnector, in, inIndex, shiftCtrl);
}

bool CSchematicModifier::IsSelected(CInst* c) const {
  return c && std::any_of(m_selection.begin(), m_selection.end(), [c](const InstRef& r) { return r.Get() == c; });
}

void CSchematicModifier::Select(CInst* c) {
  if (c && !IsSelected(c)) m_selection.push_back(InstRef(c));
}

void CSchematicModifier::ReleasePanelCaptures() {
  if (!m_pSynth || m_pSynth->m_dragList.empty()) return;
  for (CInst* c : m_pSynth->m_dragList) {
    CInstInput* in = c ? c->Input(0) : nullptr;
    if (!in) continue;
    const std::vector<CLink*> links = in->Links();
    for (CLink* l : links)
      if (l) l->DetachView(c->NewChangeId());
  }
  m_pSynth->m_dragCapture = 0;
  m_pSynth->m_dragList.clear();
}

void CSchematicModifier::DrawGrid(Graphics* g, float x, float y, float w, float h, float ox, float oy) const {
  const float z = m_pSynth ? GetZoom() : 8.0f;
  if (!g || !(z > 0)) return;
  const float left = x - 2, top = y - 2, right = x + w + 2, bottom = y + h + 2;
  Pen light(Color(0xFFCDCDCDu), 1.0f), dark(Color(0xFFC0C0C0u), 1.0f);
  auto isDark = [&](float o, float v) { return int(std::trunc((o + v) / z + 0.1f)) % 5 == 0; };
  for (float v = z * (std::trunc((ox + left) / z) + 1) - ox; v <= right; v += z)
    g->DrawLine(isDark(ox, v) ? &dark : &light, v, top, v, bottom);
  for (float v = z * (std::trunc((oy + top) / z) + 1) - oy; v <= bottom; v += z)
    g->DrawLine(isDark(oy, v) ? &dark : &light, left, v, right, v);
}

void CSchematicModifier::DrawLevel(Graphics* g, const RectF& rect, bool contents, bool white) const {
  if (!g) return;
  const bool program = RunningModeFlags::exportedProgram;
  const float z = GetZoom();
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  SolidBrush ground(Color(program ? 0xFF000000u : white ? 0xFFFFFFFFu : 0xFFD8D8D8u));
  g->FillRectangle(&ground, rect);
  if (!white && !program) {
    RectF work(0, 0, 255 * z, 255 * z);
    RectF shown(rect.X + ox, rect.Y + oy, rect.Width, rect.Height);
    if (RectF::Intersect(work, work, shown)) {
      RectF win(work.X - ox, work.Y - oy, work.Width, work.Height);
      SolidBrush area(Color(0xFFD4D4D4u));
      g->FillRectangle(&area, win);
      DrawGrid(g, win.X, win.Y, win.Width, win.Height, ox, oy);
    }
  }
  if (!program) {
    const float w = 1.5f * z + 4;
    Pen frame(Color(0x32A4A4A4u), w);
    frame.SetAlignment(PenAlignmentInset);
    g->DrawRectangle(&frame, 0.5f - w - ox, 0.5f - w - oy, 2 * w + 255 * z - 1, 2 * w + 255 * z - 1);
  }
  CInstCustom* m = ShownModule();
  if (!m) return;
  const SmoothingMode old = g->GetSmoothingMode();
  g->SetSmoothingMode(SmoothingModeAntiAlias);
  if (contents) {
    m->DrawEditorContents(g, false);
  } else {
    m->DrawSchematic(g, nullptr, nullptr, false, nullptr, false, false, false);
  }
  g->SetSmoothingMode(old);
}

void CSchematicModifier::DrawWholeLevel(Graphics* g, bool noSelection) const {
  if (!g) return;
  const bool program = RunningModeFlags::exportedProgram;
  const float z = GetZoom();
  SolidBrush area(Color(program ? 0xFF000000u : 0xFFD4D4D4u));
  g->FillRectangle(&area, 0.0f, 0.0f, 255 * z, 255 * z);
  if (!program) DrawGrid(g, 0, 0, 255 * z, 255 * z, 0, 0);
  const float w = 1.5f * z + 4;
  Pen frame(Color(0x32A4A4A4u), w);
  frame.SetAlignment(PenAlignmentInset);
  g->DrawRectangle(&frame, 0.5f - w, 0.5f - w, 2 * w + 255 * z - 1, 2 * w + 255 * z - 1);
  CInstCustom* m = ShownModule();
  if (!m) return;
  (void)noSelection;  // the selection's marks are the editor's layer
  m->DrawContents(g, z, 0, 0, nullptr, nullptr, false, nullptr, nullptr, false, false, false);
}

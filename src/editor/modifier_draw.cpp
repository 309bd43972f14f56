// The editor's layer over a module level: the selected components drawn again on top with a
// translucent highlight and an outline, panel previews of selected modules, copy counts and
// module statistics, the frame round a multiple selection, the connector tags of a single
// selected component and the action-button bar. All in window pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/drawhelpers.h"
#include "core/inst.h"
#include "core/synth.h"
#include "editor/linkrules.h"
#include "editor/modifier.h"
#include "editor/schematicwnd.h"
#include "modules/editorview.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/draw/graphics.h"
#include "platform/draw/path.h"
#include "platform/runmode.h"

using namespace qv;

namespace {

RectF Win(const PixelRect& r, float ox, float oy) { return RectF(r.x - ox, r.y - oy, r.w, r.h); }

// The preview ground of a module's panel: black in the exported program's run-time view, else
// light grey.
uint32_t PreviewGround() { return DrawsAsProgram() ? 0xFF000000u : 0xFFD4D4D4u; }

}  // namespace

void CSchematicModifier::DrawItems(Graphics* g, const std::vector<InstRef>& items) const {
  if (!g || items.empty() || !m_pSynth) return;
  CInstCustom* m = ShownModule();
  if (!m) return;
  CDrawQualityScope q(g);
  CInstList list;
  for (const InstRef& r : items) list.push_back(r.Get());
  m->DrawSchematic(g, &list, nullptr, false, nullptr, false, GetAppSettings().linksOnTop, true);
}

void CSchematicModifier::Draw(Graphics* g, float cx, float cy, float cw, float ch, bool showSelection,
                              bool dimNonModules, bool showTags, bool) {
  if (!g) return;
  const bool white = m_pOwner && m_pOwner->m_whiteBackground;
  const bool savedSuppress = m_suppressSelection;
  if (white) m_suppressSelection = true;
  const float z = GetZoom();
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  const RectF clip(cx + ox, cy + oy, cw, ch);
  CDrawQualityScope quality(g);
  CInstCustom* shown = ShownModule();
  auto finish = [&] { m_suppressSelection = savedSuppress; };
  if (!m_pSynth || !shown || m_selection.empty()) return finish();
  const RectF all = GetSelectionBounds(true);
  const InstRef edited = m_pOwner ? m_pOwner->PanelEditor().GetModule() : InstRef();
  if (all.IntersectsWith(clip)) {
    // The selected items' name labels stay clear of the highlight and the frames: a value
    // box's label hangs into its own rectangle, where the fill and outline would cover half
    // of it.
    Region unclipped;
    g->GetClip(&unclipped);
    for (const InstRef& r : m_selection)
      if (!r.GetCaption().empty()) {
        const RectF L = Win(r.GetCaptionRect(g, z), ox, oy);
        g->SetClip(RectF(L.X - 1, L.Y - 1, L.Width + 2, L.Height + 2), CombineModeExclude);
      }
    const RectF S = GetSelectionItemsBounds(true, false, false);
    const bool highlight = m_selection.size() == 1 && m_selection[0].Mark() != 0;
    SolidBrush fill(Color(highlight ? 0x46FFFFFFu : 0x964078FFu));
    Pen outline(Color(highlight ? 0xC84078FFu : 0xFFFFFFFFu), z / 4);
    CInstList list;
    AppendSelectionTo(list);
    const RectF level(0 - ox, 0 - oy, 255 * z, 255 * z);
    auto panelFigure = [&](const InstRef& r, const RectF& R, GraphicsPath* path) {
      if (r.IsModulePanelFlagClear()) {
        AddRoundRectPath(path, R.X + z + 1, R.Y, R.Width - 2 * z - 1, R.Height, z, false);
      } else {
        const PixelRect P = r.GetFrontPanelRect(z);
        path->AddRectangle(RectF(R.X + P.x + 2 * z + 1, R.Y + P.y, P.w - 1, P.h));
      }
    };
    auto preview = [&](const InstRef& r, const RectF& R) {
      if (!r.IsModule()) return;
      GraphicsPath fig;
      panelFigure(r, R, &fig);
      Region old;
      g->GetClip(&old);
      g->SetClip(&fig, CombineModeIntersect);
      RectF ground = level;
      RectF win(cx, cy, cw, ch);
      if (RectF::Intersect(ground, ground, win)) {
        SolidBrush b{Color(PreviewGround())};
        g->FillRectangle(&b, ground);
        if (!DrawsAsProgram()) DrawGrid(g, ground.X, ground.Y, ground.Width, ground.Height, ox, oy);
      }
      g->SetClip(&old);
    };
    auto excludePanel = [&](const InstRef& r, const RectF& R, Region* saved) {
      g->GetClip(saved);
      if (r.IsModule() && r.IsModulePanelFlagClear()) {
        GraphicsPath fig;
        panelFigure(r, R, &fig);
        g->SetClip(&fig, CombineModeExclude);
      }
    };
    auto counts = [&](const InstRef& r, const RectF& R) {
      const int n = r.CountSyncCopies();
      const bool stats = GetAppSettings().showModuleStatistics;
      if (n < 2 && !stats) return;
      std::string text;
      char buf[64];
      if (n >= 2) {
        std::snprintf(buf, sizeof buf, "x%d ", n);
        text = buf;
      }
      int comps = 0, links = 0;
      r.CountContents(&comps, &links);
      if (stats && r.IsModule() && comps >= 1) {
        std::snprintf(buf, sizeof buf, "(%d/%d)", comps, links);
        text += buf;
      }
      const float q = n >= 2 ? 3.0f : 1.25f;
      DrawTextInRect(g, text, "Arial", z, 0xC0FFFFFFu, 0, 2, RectF(R.X + q * z, R.Y, R.Width - q * z, R.Height), 0,
                     true);
    };
    if (m_selection.size() >= 2) {
      shown->DrawSchematic(g, &list, nullptr, false, nullptr, false, false, true);
      for (const InstRef& r : m_selection) {
        if (m_suppressSelection && !white) break;
        if (dimNonModules && !r.IsModule()) continue;
        const RectF R = Win(r.GetRectAtZoom(z), ox, oy);
        Region saved;
        excludePanel(r, R, &saved);
        if (!white) FillRoundRectPath(g, &fill, R.X, R.Y, R.Width, R.Height, 2 * z);
        g->SetClip(&saved);
        preview(r, R);
      }
      shown->DrawSchematic(g, &list, nullptr, false, nullptr, false, false, true);
      if (!m_suppressSelection) {
        for (const InstRef& r : m_selection) {
          const RectF R = Win(r.GetRectAtZoom(z), ox, oy);
          DrawRoundRectPath(g, &outline, R.X, R.Y, R.Width, R.Height, 2 * z);
          counts(r, R);
        }
        if (dimNonModules && showSelection) {
          SolidBrush dim(Color(0x4B808080u));
          for (const InstRef& r : m_selection)
            if (!r.IsModule()) {
              const RectF R = Win(r.GetRectAtZoom(z), ox, oy);
              FillRoundRectPath(g, &dim, R.X, R.Y, R.Width, R.Height, 2 * z);
            }
        }
      }
    } else {
      const InstRef& r = m_selection[0];
      const RectF R = Win(r.GetRectAtZoom(z), ox, oy);
      const bool selfLinked = !CollectInternalLinks({r}).empty();
      shown->DrawSchematic(g, &list, nullptr, false, nullptr, false, false, true);
      if (!m_suppressSelection || white) {
        Region saved;
        excludePanel(r, R, &saved);
        if (!white) {
          if (showSelection && !selfLinked) FillRoundRectPathSquareCorner(g, &fill, R.X, R.Y, R.Width, R.Height, 2 * z);
          else FillRoundRectPath(g, &fill, R.X, R.Y, R.Width, R.Height, 2 * z);
        }
        g->SetClip(&saved);
        preview(r, R);
      }
      shown->DrawSchematic(g, &list, nullptr, false, nullptr, false, false, true);
      if (!m_suppressSelection) {
        counts(r, R);
        if (!white) {
          if (showSelection) DrawRoundRectPathSquareCorner(g, &outline, R.X, R.Y, R.Width, R.Height, 2 * z);
          else DrawRoundRectPath(g, &outline, R.X, R.Y, R.Width, R.Height, 2 * z);
          if (r.HasPanel() && showSelection) {
            const float k = z / 3, side = 2 * z - 2 * k;
            const float gx = R.GetRight() - 2 * z + k, gy = R.GetBottom() - 2 * z + k;
            Pen grip(Color(0xFFFFFFFFu), z / 4);
            g->DrawLine(&grip, gx + side, gy + side / 3, gx + side, gy + side / 2);
            g->DrawLine(&grip, gx + side / 3, gy + side, gx + side / 2, gy + side);
            g->DrawArc(&grip, gx, gy, side, side, 0, 90);
          }
        }
      }
    }
    if (showSelection && !m_suppressSelection) {
      const RectF SW(S.X - ox, S.Y - oy, S.Width, S.Height);
      if (m_selection.size() >= 2 || !CollectInternalLinks(m_selection).empty()) {
        Pen frame(Color(0x64FFFFFFu), z / 4);
        frame.SetDashStyle(DashStyleDash);
        DrawRoundRectPathSquareCorner(g, &frame, SW.X, SW.Y, SW.Width, SW.Height, 2 * z);
      }
      if (showTags && m_selection.size() == 1) DrawConnectorLabels(g);
      if (!white) DrawActionBar(g, SW.X, SW.Y, SW.Width, SW.Height);
    }
    g->SetClip(&unclipped);
  }
  (void)edited;
  finish();
}

void CSchematicModifier::DrawConnectorLabels(Graphics* g) const {
  if (!g || m_selection.size() != 1) return;
  const InstRef& r = m_selection[0];
  const float z = GetZoom();
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  for (int i = 0; i < r.GetConnectorCount(); ++i) {
    std::string text = r.GetConnectorLabel(i);
    if (text.empty()) continue;
    RectF T = GetConnectorLabelRect(r, i);
    T.X -= ox;
    T.Y -= oy;
    const float h = T.Height;
    const bool input = r.IsInputNumber(i);
    LinearGradientBrush fill(T, Color(0xC8D2D2D2u), Color(0xC8E6E6E6u), 270.0f);
    Pen pen(Color(0xFFC0C0C0u), 0.1f * z);
    GraphicsPath shape, edge;
    if (input) {
      shape.AddArc(T.X, T.Y, h, h, 90, 180);
      shape.AddLine(T.X + h / 2, T.Y, T.GetRight(), T.Y);
      shape.AddLine(T.GetRight(), T.Y, T.GetRight(), T.GetBottom());
      shape.CloseFigure();
      edge.AddLine(T.GetRight(), T.Y, T.X + h / 2, T.Y);
      edge.AddArc(T.X, T.Y, h, h, 270, -180);
      edge.AddLine(T.X + h / 2, T.GetBottom(), T.GetRight(), T.GetBottom());
    } else {
      shape.AddLine(T.X, T.Y, T.GetRight() - h / 2, T.Y);
      shape.AddArc(T.GetRight() - h, T.Y, h, h, -90, 180);
      shape.AddLine(T.GetRight() - h / 2, T.GetBottom(), T.X, T.GetBottom());
      shape.CloseFigure();
      edge.AddLine(T.X, T.Y, T.GetRight() - h / 2, T.Y);
      edge.AddArc(T.GetRight() - h, T.Y, h, h, -90, 180);
      edge.AddLine(T.GetRight() - h / 2, T.GetBottom(), T.X, T.GetBottom());
    }
    g->FillPath(&fill, &shape);
    g->DrawPath(&pen, &edge);
    RectF text_r(T.X + (input ? h / 4 : 0), T.Y + z / 7, T.Width - h / 4, T.Height);
    DrawTextInRect(g, text, "Arial", 1.1f * z, 0xFF404040u, 1, 1, text_r, 0, true);
  }
}

void CSchematicModifier::DrawItemArea(Graphics* g, const RectF& rect, const InstRef& item) {
  if (!g) return;
  const bool white = m_pOwner && m_pOwner->m_whiteBackground;
  const float z = GetZoom();
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  if (!white) {
    RectF ground(-ox, -oy, 255 * z, 255 * z);
    if (RectF::Intersect(ground, ground, rect)) {
      SolidBrush b{Color(PreviewGround())};
      g->FillRectangle(&b, ground);
      if (!DrawsAsProgram()) DrawGrid(g, ground.X, ground.Y, ground.Width, ground.Height, ox, oy);
    }
  }
  CInstCustom* shown = ShownModule();
  if (m_pSynth && shown && item && (!IsSelected(item) || (white && !item.IsModule()))) {
    CInstList list{item.Get()};
    const uint8_t old = m_pSynth->m_componentDrag;
    m_pSynth->m_componentDrag = 1;
    shown->DrawSchematic(g, &list, nullptr, false, nullptr, false, GetAppSettings().linksOnTop, false);
    m_pSynth->m_componentDrag = old;
  }
  if (!(white && !item.IsModule())) Draw(g, rect.X, rect.Y, rect.Width, rect.Height, true, false, true, false);
}

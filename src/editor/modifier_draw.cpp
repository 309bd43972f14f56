// The editor's layer over a module level: the selected components drawn again on top with a
// translucent highlight and an outline, panel previews of selected modules, copy counts and
// module statistics, the frame round a multiple selection, the connector tags of a single
// selected component and the action-button bar. All in window pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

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

bool Touch(const RectF& a, const RectF& b) {
  return a.X <= b.GetRight() && b.X <= a.GetRight() && a.Y <= b.GetBottom() && b.Y <= a.GetBottom();
}

bool Overlap(const RectF& a, const RectF& b) {
  return a.X < b.GetRight() && b.X < a.GetRight() && a.Y < b.GetBottom() && b.Y < a.GetBottom();
}

// The rectangles cut from the clip round the selected items' name labels (window pixels),
// found by area through a grid of cells: each item's drawing cuts only the labels near it,
// so that the clip arithmetic of a selection grows with its items, not with their square.
// The labels are cut as their union, made once as rectangles that do not overlap: labels
// piled on each other (items packed several deep) cost an item's clip what one of them costs.
class LabelCuts {
 public:
  explicit LabelCuts(float cell) : m_cell(std::max(cell, 4.0f)) {}
  void Add(const RectF& r) {
    if (!Finite(r) || !(r.Width > 0 && r.Height > 0)) return;  // cuts nothing that could be drawn
    m_labels.push_back(r);
  }
  // The union made and indexed (after the last Add).
  void Build() {
    for (const RectF& r : Union(std::move(m_labels))) {
      const int i = int(m_rects.size());
      m_rects.push_back(r);
      m_stamp.push_back(0);
      if (CellCount(r) > 4096) m_wide.push_back(i);  // looked at by every query
      else Cells(r, [&](long long key) { m_cells[key].push_back(i); });
    }
    m_labels.clear();
  }
  size_t Size() const { return m_rects.size(); }
  const RectF& operator[](int i) const { return m_rects[size_t(i)]; }
  // The rectangles that touch b, in the order they were made, each once.
  std::vector<int> In(const RectF& b) {
    std::vector<int> out;
    ++m_query;
    auto take = [&](const std::vector<int>& list) {
      for (int i : list)
        if (m_stamp[size_t(i)] != m_query && Touch(m_rects[size_t(i)], b)) {
          m_stamp[size_t(i)] = m_query;
          out.push_back(i);
        }
    };
    if (!Finite(b) || !(CellCount(b) <= double(m_cells.size()))) {
      for (const auto& [key, list] : m_cells) take(list);
    } else {
      Cells(b, [&](long long key) {
        auto it = m_cells.find(key);
        if (it != m_cells.end()) take(it->second);
      });
    }
    take(m_wide);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // The union of the rectangles as rectangles that do not overlap: between each two
  // successive top or bottom edges a band, in it the merged spans of the rectangles that
  // cross it; a span the band above had alike grows down into this one.
  static std::vector<RectF> Union(std::vector<RectF> rects) {
    std::vector<RectF> out;
    if (rects.empty()) return out;
    std::vector<float> ys;
    ys.reserve(2 * rects.size());
    for (const RectF& r : rects) {
      ys.push_back(r.Y);
      ys.push_back(r.GetBottom());
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::sort(rects.begin(), rects.end(), [](const RectF& a, const RectF& b) { return a.Y < b.Y; });
    struct Span {
      float l, r;
      size_t piece;  // in out
    };
    std::vector<const RectF*> active;
    std::vector<Span> above, here;
    std::vector<std::pair<float, float>> spans;
    size_t next = 0;
    for (size_t k = 0; k + 1 < ys.size(); ++k) {
      const float t = ys[k], b = ys[k + 1];
      while (next < rects.size() && rects[next].Y <= t) active.push_back(&rects[next++]);
      active.erase(std::remove_if(active.begin(), active.end(), [&](const RectF* r) { return r->GetBottom() <= t; }),
                   active.end());
      spans.clear();
      for (const RectF* r : active) spans.emplace_back(r->X, r->GetRight());
      std::sort(spans.begin(), spans.end());
      here.clear();
      size_t a = 0;
      for (size_t i = 0; i < spans.size();) {
        float l = spans[i].first, r = spans[i].second;
        for (++i; i < spans.size() && spans[i].first <= r; ++i) r = std::max(r, spans[i].second);
        while (a < above.size() && above[a].l < l) ++a;
        if (a < above.size() && above[a].l == l && above[a].r == r) {
          RectF& p = out[above[a].piece];
          p.Height = b - p.Y;
          here.push_back({l, r, above[a].piece});
        } else {
          out.emplace_back(l, t, r - l, b - t);
          here.push_back({l, r, out.size() - 1});
        }
      }
      above.swap(here);
    }
    return out;
  }
  static bool Finite(const RectF& r) {
    return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) && std::isfinite(r.Height) &&
           std::fabs(r.X) < 1e9f && std::fabs(r.Y) < 1e9f && std::fabs(r.Width) < 1e9f && std::fabs(r.Height) < 1e9f;
  }
  long long Cell(float v) const { return (long long)(std::floor(v / m_cell)); }
  double CellCount(const RectF& r) const {
    return double(Cell(r.GetRight()) - Cell(r.X) + 1) * double(Cell(r.GetBottom()) - Cell(r.Y) + 1);
  }
  template <class F>
  void Cells(const RectF& r, F f) const {
    for (long long x = Cell(r.X); x <= Cell(r.GetRight()); ++x)
      for (long long y = Cell(r.Y); y <= Cell(r.GetBottom()); ++y) f(x * 1000003LL + y);
  }
  float m_cell;
  std::vector<RectF> m_labels;
  std::vector<RectF> m_rects;
  std::vector<int> m_wide;
  std::vector<unsigned> m_stamp;
  unsigned m_query = 0;
  std::unordered_map<long long, std::vector<int>> m_cells;
};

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
    LabelCuts cuts(8 * z);
    // Each selected item's label, measured once for the whole layer (a measure looks the name
    // up in a table as large as the level's names: done again per use, it would cost each item
    // more the more names the level holds).
    std::vector<RectF> labelOf(m_selection.size());
    std::vector<char> labelled(m_selection.size(), 0);
    for (size_t i = 0; i < m_selection.size(); ++i) {
      const InstRef& r = m_selection[i];
      if (r.GetCaption().empty()) continue;
      const RectF L = Win(r.GetCaptionRect(g, z), ox, oy);
      labelOf[i] = L;
      labelled[i] = 1;
      cuts.Add(RectF(L.X - 1, L.Y - 1, L.Width + 2, L.Height + 2));
    }
    cuts.Build();
    // The clip less the labels given; with a bound, inside it (all that is drawn lies there).
    auto cutClip = [&](const std::vector<int>& which, const RectF* bound) {
      g->SetClip(&unclipped);
      if (which.empty()) return;
      if (bound) g->SetClip(*bound, CombineModeIntersect);
      // The labels are cut as rectangles from rectangles, exactly, all in one pass (no shape
      // arithmetic, however many labels reach the item and however they lie).
      std::vector<RectF> rects;
      rects.reserve(which.size());
      for (int i : which) rects.push_back(cuts[i]);
      g->ExcludeClip(rects.data(), INT(rects.size()));
    };
    // A single item cuts its own label out for the whole layer.
    if (m_selection.size() == 1 && cuts.Size() == 1) cutClip({0}, nullptr);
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
        // Only the grid lines that cross the figure: the clip keeps no others.
        RectF near;
        fig.GetBounds(&near);
        if (!DrawsAsProgram()) DrawGrid(g, ground.X, ground.Y, ground.Width, ground.Height, ox, oy, &near);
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
      // Each item is drawn under its own clip: inside a bound of all it draws (its rectangle
      // and label, grown by a square), less the labels that reach into that bound. An item
      // whose bound misses the area painted draws nothing there and is passed over.
      RectF area(cx, cy, cw, ch), clipBounds;
      g->GetClipBounds(&clipBounds);
      RectF::Intersect(area, area, clipBounds);
      struct Item {
        RectF R, bound;
        bool shown = false;
        std::vector<int> cut;
        Region clip;  // made at the item's first use
        bool made = false;
      };
      std::vector<Item> items(m_selection.size());
      CInstList drawn;
      std::vector<size_t> drawnItem;  // the item of each one drawn
      for (size_t i = 0; i < m_selection.size(); ++i) {
        const InstRef& r = m_selection[i];
        Item& it = items[i];
        it.R = Win(r.GetRectAtZoom(z), ox, oy);
        it.bound = it.R;
        if (labelled[i]) RectF::Union(it.bound, it.bound, labelOf[i]);
        it.bound.Inflate(2 * z + 2, 2 * z + 2);
        it.shown = Overlap(it.bound, area);
        if (!it.shown) continue;
        if (cuts.Size()) it.cut = cuts.In(it.bound);
        drawn.push_back(r.Get());
        drawnItem.push_back(i);
      }
      auto itemClip = [&](size_t i) {
        Item& it = items[i];
        if (it.made) {
          g->SetClip(&it.clip);
          return;
        }
        cutClip(it.cut, &it.bound);
        g->GetClip(&it.clip);
        it.made = true;
      };
      // The module draws with the level's view offset applied; the clips are in window pixels.
      Matrix outer;
      g->GetTransform(&outer);
      // The level draws the list in its order: the item drawn is found by a cursor that moves
      // with it (a table by pointer, made only if the order ever differs, stays as a fallback).
      std::unordered_map<CInst*, size_t> index;
      size_t cursor = 0;
      auto itemOf = [&](CInst* c) -> size_t {
        if (cursor < drawn.size() && drawn[cursor] == c) return drawnItem[cursor++];
        if (index.empty())
          for (size_t k = 0; k < drawn.size(); ++k) index.emplace(drawn[k], drawnItem[k]);
        const auto at = index.find(c);
        if (at == index.end()) return items.size();
        cursor = size_t(std::find(drawn.begin(), drawn.end(), c) - drawn.begin()) + 1;
        return at->second;
      };
      auto beforeEach = [&](CInst* c) {
        const size_t at = itemOf(c);
        Matrix inner;
        g->GetTransform(&inner);
        g->SetTransform(&outer);
        if (at < items.size()) itemClip(at);
        else g->SetClip(&unclipped);
        g->SetTransform(&inner);
      };
      // (An empty list would draw the whole level.)
      if (!drawn.empty()) shown->DrawSchematic(g, &drawn, nullptr, false, nullptr, false, false, true, beforeEach);
      for (size_t i = 0; i < m_selection.size(); ++i) {
        const InstRef& r = m_selection[i];
        if (m_suppressSelection && !white) break;
        if (!items[i].shown || (dimNonModules && !r.IsModule())) continue;
        const RectF& R = items[i].R;
        itemClip(i);
        Region saved;
        excludePanel(r, R, &saved);
        if (!white) FillRoundRectPath(g, &fill, R.X, R.Y, R.Width, R.Height, 2 * z);
        g->SetClip(&saved);
        preview(r, R);
      }
      cursor = 0;
      if (!drawn.empty()) shown->DrawSchematic(g, &drawn, nullptr, false, nullptr, false, false, true, beforeEach);
      if (!m_suppressSelection) {
        for (size_t i = 0; i < m_selection.size(); ++i) {
          if (!items[i].shown) continue;
          const RectF& R = items[i].R;
          itemClip(i);
          DrawRoundRectPath(g, &outline, R.X, R.Y, R.Width, R.Height, 2 * z);
          counts(m_selection[i], R);
        }
        if (dimNonModules && showSelection) {
          SolidBrush dim(Color(0x4B808080u));
          for (size_t i = 0; i < m_selection.size(); ++i)
            if (items[i].shown && !m_selection[i].IsModule()) {
              const RectF& R = items[i].R;
              itemClip(i);
              FillRoundRectPath(g, &dim, R.X, R.Y, R.Width, R.Height, 2 * z);
            }
        }
      }
      g->SetClip(&unclipped);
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
      if (m_selection.size() >= 2 && cuts.Size()) {
        // The frame and the action bar cut the labels they cross.
        const float p = z + 2, H = 2 * z + 2, W = z * (2.0f * float(GetActionButtonCount()) + 1.5f);
        std::vector<int> which;
        for (const RectF& b : {RectF(SW.X - p, SW.Y - p, SW.Width + 2 * p, 2 * p),
                               RectF(SW.X - p, SW.GetBottom() - p, SW.Width + 2 * p, 2 * p),
                               RectF(SW.X - p, SW.Y - p, 2 * p, SW.Height + 2 * p),
                               RectF(SW.GetRight() - p, SW.Y - p, 2 * p, SW.Height + 2 * p),
                               RectF(SW.X - p, SW.GetBottom() - 2 * H - p, std::max(W, SW.Width) + 2 * H + 2 * p,
                                     3 * H + 2 * p)}) {
          const std::vector<int> in = cuts.In(b);
          which.insert(which.end(), in.begin(), in.end());
        }
        std::sort(which.begin(), which.end());
        which.erase(std::unique(which.begin(), which.end()), which.end());
        cutClip(which, nullptr);
      }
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

// How a module draws itself as a symbol in its parent's schematic, and its inside.
#include <algorithm>
#include <cstdio>

#include "core/drawhelpers.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/borders.h"
#include "modules/editorview.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/modsettings.h"
#include "platform/draw/graphics.h"
#include "platform/draw/facerecord.h"
#include "platform/draw/image.h"
#include "platform/mainloop.h"

namespace {

using qv::Color;
using qv::GraphicsPath;
using qv::Pen;
using qv::RectF;
using qv::SolidBrush;

// A rectangle with quarter-circle corners of diameter d.
void RoundedPath(GraphicsPath& p, float x, float y, float w, float h, float d) {
  // The diameter is cut to the shorter side so that opposite corners cannot overlap: d = 2 on a
  // box 5 by 1.6 becomes 1.6, which rounds the short ends completely.
  d = std::min({d, w, h});
  if (d <= 0) {
    p.AddLine(x, y, x + w, y);
    p.AddLine(x + w, y, x + w, y + h);
    p.AddLine(x + w, y + h, x, y + h);
    p.CloseFigure();
    return;
  }
  // The arcs run clockwise from the top left corner. The path joins the end of one arc to the
  // start of the next with a straight line, which makes the edges, so the order of the four
  // matters.
  p.AddArc(x, y, d, d, 180, 90);
  p.AddArc(x + w - d, y, d, d, 270, 90);
  p.AddArc(x + w - d, y + h - d, d, d, 0, 90);
  p.AddArc(x, y + h - d, d, d, 90, 90);
  p.CloseFigure();
}

// Shortens a label from its end, with "...", until it fits `room` pixels.
std::string FitLabel(qv::Graphics* g, const qv::Font& font, std::string text, float room) {
  auto width = [&](const std::string& s) {
    RectF box;
    g->MeasureString(s, &font, qv::PointF(0, 0), nullptr, &box);
    return box.Width;
  };
  if (width(text) <= room) return text;
  while (!text.empty()) {
    text.pop_back();
    if (width(text + "...") <= room) break;
  }
  // When not even one character fits beside the dots, the label comes back empty instead of as
  // bare dots, and the caller then draws no tab for it.
  return text.empty() ? std::string() : text + "...";
}

}  // namespace

// The stripes of the outline of modules left out of exports (the program's bitmap 132): an
// 8 x 8 tile of amber and dark diagonal bands.
static const qv::Bitmap& ExcludedOutlineTexture() {
  // Made on first use and kept for the life of the program. The colour depends on (x + y) modulo
  // 8, so (0,0) is amber, (4,0) dark and (8,0) would be amber again: the bands run on without a
  // seam where tiles meet.
  static const qv::Bitmap* tile = [] {
    auto* b = new qv::Bitmap(8, 8, qv::PixelFormat32bppPARGB);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) b->SetPixel(x, y, Color(((x + y) & 7) < 4 ? 0xFFE0A000u : 0xFF404040u));
    return b;
  }();
  return *tile;
}

// `s` is the size of one grid unit in pixels. Both arcs trace the right-hand side of their
// ellipses, since 280 degrees plus a sweep of 160 ends at 80, so the waves open to the right of
// the dot. A bound mark is light green, an unbound one grey.
void CInstCustom::DrawWirelessMark(qv::Graphics* g, float x, float y, float s, bool bound) {
  if (!g) return;
  const Color c(bound ? 0xFF96FF96u : 0xFFD2D2D2u);
  Pen pen(c, 0.2f * s);
  g->DrawArc(&pen, x + 0.5f * s, y + 0.25f * s, s, 1.5f * s, 280, 160);
  g->DrawArc(&pen, x + 0.6f * s, y + 0.55f * s, 0.5f * s, 0.9f * s, 275, 170);
  SolidBrush dot(c);
  g->FillEllipse(&dot, x + 0.59f * s, y + 0.865f * s, 0.27f * s, 0.27f * s);
}

// The position goes to the connectors in unscaled grid units together with the zoom. Shadows and
// pins can be asked for separately, so that Draw can lay the shadows under the face before it
// paints anything else.
void CInstCustom::DrawConnectorPins(qv::Graphics* g, float z, bool pins, bool shadows) {
  if (!g || (!pins && !shadows)) return;
  const float x = float(m_x), y = float(m_y);
  for (CInstOutput* o : m_outputs) {
    if (!o) continue;
    if (shadows) o->DrawPinShadow(g, z, x, y);
    if (pins) o->DrawPin(g, z, x, y);
  }
  for (CInstInput* i : m_inputs) {
    if (!i) continue;
    if (shadows) i->DrawPinShadow(g, z, x, y);
    if (pins) i->DrawPin(g, z, x, y);
  }
}

void CInstCustom::Draw(qv::Graphics* g, float z, CInst* carrier, const float* clip) {
  if (!g) return;
  // False while the engine has a selection image. The panel is told so, unless it is drawn through
  // a carrier, and the editing marks and connectors at the end are left out.
  const bool e = !m_pSynth || !m_pSynth->m_selectionImage;
  // The editor's view of a program started for editing draws what the editing mode draws.
  const bool exportedProgram = DrawsAsProgram();
  const bool exported = DrawsAsExported();
  const float W = float(GetSymbolWidth()), H = float(GetSymbolHeight());
  // The top left corner of the symbol in pixels, with the symbol's own offset included. The
  // panel's place is measured from m_x and m_y without that offset, so the two origins must not be
  // exchanged.
  const float L = float(m_xOffset + m_x) * z, T = float(m_yOffset + m_y) * z;
  auto* panel = dynamic_cast<CInstModStart*>(m_pPanelComponent);

  // Face: the pins' shadows first; the pins themselves come last.
  if (!exportedProgram) DrawConnectorPins(g, z, false, true);
  SolidBrush body(Color((m_flags & kModuleInfiniteLoop) && !exported ? 0x80A44040u : 0x80808080u));
  GraphicsPath face;
  RoundedPath(face, L, T, W * z, H * z, z);
  // The order of these cases decides the face: a properties panel gets the full body, a front
  // panel with its input 3 off gets the body around the panel outside an exported program, any
  // other panel gets at most a dashed outline, and a module without a panel gets body and labels.
  if (panel && panel->IsProperties()) {
    g->FillPath(&body, &face);
  } else if (panel && panel->IsInput3Off() && !exportedProgram) {
    // The body is half transparent, so the panel's rectangle is cut out rather than painted under
    // it. The saved clip has to come back before the panel is drawn, or the panel would be clipped
    // away from its own place.
    qv::Region saved;
    g->GetClip(&saved);
    g->ExcludeClip(RectF(float(m_x) * z + panel->m_areaX * z, float(m_y) * z + panel->m_areaY * z, panel->m_areaW * z,
                         panel->m_areaH * z));
    g->FillPath(&body, &face);
    g->SetClip(&saved);
  } else if (panel) {
    if (panel->IsViewUnlinked() && panel->m_symbolWidth >= 3) {
      Pen dash(Color(0x80808080u), 0.125f * z);
      // Dash lengths count in pen widths: at z = 16 the pen is 2 pixels wide, which gives dashes
      // of 8 pixels and gaps of 2.
      const float pattern[2] = {4, 1};
      dash.SetDashPattern(pattern, 2);
      g->DrawPath(&dash, &face);
    }
  } else {
    g->FillPath(&body, &face);
    // Connector labels.
    const int rows = std::max(GetInputCount(), GetOutputCount());
    // A symbol no more than two grid units wide gets no labels. Each side may use half the width
    // less a margin: at W = 10 and z = 10 that is 50 - 6.5 = 43.5 pixels.
    if (2 * z < W * z) {
      qv::Font font("Arial", 0.8f * z, qv::FontStyleRegular, qv::UnitPoint);
      SolidBrush tab(Color((m_flags & kModuleInfiniteLoop) ? 0xFFA44040u : 0xFF8C8C8Cu));
      SolidBrush white(Color(0xFFFFFFFFu));
      const float room = W * z / 2 - 0.65f * z;
      for (int i = 0; i < rows; ++i) {
        std::string left, right;
        // An input border's own label wins, "<0>" hides it, and an empty one falls back to the
        // caption; outputs use the caption directly. The size tests are needed because `rows` is
        // the larger of the two connector counts.
        if (i < int(m_inBorders.size()) && m_inBorders[size_t(i)]) {
          left = m_inBorders[size_t(i)]->m_label;
          if (left == "<0>") left.clear();
          else if (left.empty()) left = m_inBorders[size_t(i)]->GetCaption();
        }
        if (i < int(m_outBorders.size()) && m_outBorders[size_t(i)]) right = m_outBorders[size_t(i)]->GetCaption();
        // Rows are two grid units apart: row 0 starts at 1.2 and row 1 at 3.2. A tab is 1.6 units
        // high, which leaves 0.4 between neighbours.
        const float y = T + (2.0f * float(i) + 1.2f) * z;
        for (int side = 0; side < 2; ++side) {
          std::string text = FitLabel(g, font, side ? right : left, room);
          if (text.empty()) continue;
          RectF box;
          g->MeasureString(text, &font, qv::PointF(0, 0), nullptr, &box);
          const float w = box.Width + 0.3f * z;
          const float x = side ? L + W * z - 0.7f * z - w : L + 0.7f * z;
          GraphicsPath p;
          RoundedPath(p, x, y, w, 1.6f * z, 0.5f * z);
          g->FillPath(&tab, &p);
          g->DrawString(text, &font, RectF(x + 0.15f * z, y, w, 1.6f * z), nullptr, &white);
        }
      }
    }
  }
  // Half the width of the striped pen below, so that its stroke ends exactly at the edge of the
  // symbol. The infinite-loop outline takes precedence when a module has both flags.
  const float inset = 0.125f * z;
  if (m_flags & kModuleInfiniteLoop) {
    Pen red(Color(0x80FF0000u), 0.3f * z);
    red.SetDashStyle(qv::DashStyleDash);
    GraphicsPath p;
    RoundedPath(p, L + inset, T + inset, W * z - 2 * inset, H * z - 2 * inset, z);
    g->DrawPath(&red, &p);
  } else if (m_flags & kModuleExcludedFromExport) {
    // Modules left out of exports: an outline textured with the excluded-module stripes.
    qv::TextureBrush stripes(&ExcludedOutlineTexture());
    Pen textured(&stripes, 0.25f * z);
    GraphicsPath p;
    RoundedPath(p, L + inset, T + inset, W * z - 2 * inset, H * z - 2 * inset, z);
    g->DrawPath(&textured, &p);
  }
  if (!(m_flags & kModuleNotCountedAsCopy) && m_syncId >= 1 && ContainsSyncId()) {
    // Synchronisation mark: two arcs and two arrows turning round, in the bottom left.
    const float x = L + 0.5f * z, y = T + H * z - 2 * z + 0.5f * z, s = z;
    Pen arc(Color(0x80FFFFFFu), 0.18f * z);
    // The arcs cover -20 to 90 and 160 to 270 degrees, clockwise on screen. The two gaps of 70
    // degrees are where the arrows point, the upper one to the right and the lower one to the
    // left.
    g->DrawArc(&arc, x, y, s, s, -20, 110);
    g->DrawArc(&arc, x, y, s, s, 160, 110);
    Pen arrow(Color(0x80FFFFFFu), 0.32f * z);
    arrow.SetEndCap(qv::LineCapArrowAnchor);
    g->DrawLine(&arrow, x + 0.3f * s, y, x + 0.7f * s, y);
    g->DrawLine(&arrow, x + 0.7f * s, y + s, x + 0.3f * s, y + s);
  }
  if (m_syncId >= 1 && GetEngineSettings().internalMode) {  // the "Internal Mode" setting
    char id[16];
    std::snprintf(id, sizeof id, "%d", int(m_syncId));
    qv::Font font("Arial", 8.0f, qv::FontStyleRegular, qv::UnitPixel);
    SolidBrush ink(Color(0xFF202020u));
    g->DrawString(id, &font, qv::PointF(L + 2 * z, T + H * z - 1.5f * z), &ink);
  }
  // Caption tag above the symbol.
  DrawLabelTag(g, 0x80FFFFFFu, GetCaption(), (float(m_x) - 1) * z, (float(m_y) - 1.5f) * z, 1.1f * z,
               float(int(W * z)));

  // Panel on the symbol: at the carrier's place when drawn through one.
  if (panel) {
    // Through a carrier the panel appears at the carrier's grid position, while the face and
    // outline above stay at the module's own.
    const float cx = carrier ? float(carrier->GetGridX()) : float(m_x);
    const float cy = carrier ? float(carrier->GetGridY()) : float(m_y);
    float moved[4];
    const float* c2 = nullptr;
    if (clip) {
      // The clip's origin is moved to be relative to the panel and its size is kept: with m_x =
      // 10, m_areaX = 1 and z = 10, a clip starting at 150 becomes 40. Without a clip the panel
      // gets null.
      moved[0] = clip[0] - (float(m_x) + panel->m_areaX) * z;
      moved[1] = clip[1] - (float(m_y) + panel->m_areaY) * z;
      moved[2] = clip[2];
      moved[3] = clip[3];
      c2 = moved;
    }
    panel->DrawOnSymbol(cx + panel->m_areaX, cy + panel->m_areaY, g, z, carrier, c2, carrier ? true : e);
  }
  // What follows belongs to editing, so a module drawn as a program, or while a selection image
  // exists, ends here without marks and connectors.
  if (exportedProgram || !e) return;

  // Wireless mark.
  if (!panel || !panel->IsProperties()) {
    bool any = false, bound = false;
    // Looks at direct children and stops at the first bound output, since one is enough to turn
    // the mark green.
    for (CInst* c : m_pContents->m_children) {
      if (!c->IsWirelessOut() || !WirelessQueries().isModuleWirelessOut(c)) continue;
      any = true;
      if (WirelessQueries().hasBoundInputs(c)) {
        bound = true;
        break;
      }
    }
    if (any) {
      int rl, rt, rw, rh;
      GetRect(rl, rt, rw, rh, 1.0f);
      const float mx = float(rl + rw) - 3.0f;
      // The properties mark takes the bottom right corner, so a module that has a properties
      // component shows the wireless mark at the top instead.
      const float my = FindPropertiesComponent() ? float(rt) : float(rt + rh) - 2.0f;
      DrawWirelessMark(g, mx * z, my * z, z, bound);
    }
  }
  // Lock mark.
  if (m_flags & kModuleLocked) {
    // Smoothing is off for the lock's straight-edged body, which keeps its sides sharp, and is
    // restored before the curved shackle is drawn.
    const qv::SmoothingMode old = g->GetSmoothingMode();
    g->SetSmoothingMode(qv::SmoothingModeNone);
    SolidBrush grey(Color(0xFF606060u));
    Pen outline(Color(0xFF606060u), 0.125f * z);
    const float bx = L + 0.625f * z, by = T + 0.375f * z + 0.875f * z / 2.2f;
    g->FillRectangle(&grey, bx, by, 0.75f * z, 0.525f * z);
    g->DrawRectangle(&outline, bx, by, 0.75f * z, 0.525f * z);
    g->SetSmoothingMode(old);
    Pen shackle(Color(0xFF606060u), 0.19f * z);
    g->DrawArc(&shackle, L + 0.75f * z, T + 0.375f * z - 0.875f * z / 20, 0.5f * z, 13.0f / 15 * 0.875f * z, 180, 180);
  }
  // Properties mark.
  if (FindPropertiesComponent()) {
    SolidBrush grey(Color(0xFF878787u));
    const float d = 1.4f * z, x = L + W * z - 2.7f * z, y = T + H * z - 1.7f * z;
    g->FillEllipse(&grey, x, y, d, d);
    Pen mark(Color(0xFFE6E6E6u), 0.12f * z);
    // An open properties panel counts as kept open when the module carries the editor mark or
    // automatic closing is off. Otherwise an open panel shows a cross and a closed one the arrow.
    if (PanelIsProperties() && ((m_flags & kModuleEditorMark) || !ModuleSettings().autoCloseProperties)) {
      // Kept open: an outlined circle holding a small panel.
      Pen ring(Color(0xFF606060u), 0.18f * z);
      g->DrawEllipse(&ring, x, y, d, d);
      Pen lines(Color(0xFFE6E6E6u), 0.08f * z);
      g->DrawRectangle(&lines, x + 0.35f * z, y + 0.4f * z, d - 0.7f * z, d - 0.8f * z);
      SolidBrush bars(Color(0xFFD2D2D2u));
      for (int k = 0; k < 3; ++k)
        g->FillRectangle(&bars, x + (0.45f + 0.18f * float(k)) * z, y + 0.55f * z, 0.1f * z, d - 1.1f * z);
    } else if (PanelIsProperties()) {
      g->DrawLine(&mark, x + 0.4f * z, y + 0.4f * z, x + d - 0.4f * z, y + d - 0.4f * z);
      g->DrawLine(&mark, x + d - 0.4f * z, y + 0.4f * z, x + 0.4f * z, y + d - 0.4f * z);
    } else {
      // Half-circle arrow.
      g->DrawArc(&mark, x + 0.35f * z, y + 0.35f * z, d - 0.7f * z, d - 0.7f * z, 180, 180);
      // The right-hand end of the half circle, from which the two strokes of the arrow head go up
      // and outwards.
      const float ax = x + d - 0.35f * z, ay = y + d / 2;
      g->DrawLine(&mark, ax, ay, ax - 0.2f * z, ay - 0.2f * z);
      g->DrawLine(&mark, ax, ay, ax + 0.2f * z, ay - 0.2f * z);
    }
  }
  DrawConnectors(g, z);
}

namespace {
// Process-wide: while set, DrawContents shows components and links even when the program runs as
// exported. It stays set until SetEditorView changes it back.
bool g_editorView = false;
}

void SetEditorView(bool on) { g_editorView = on; }
bool IsEditorView() { return g_editorView; }

// Draws this module's children and links, shifted by -ox and -oy. An empty `drawList` counts as
// none; a filled one fixes both the choice and the order of the components, and `skipList` is then
// not consulted. The exported level ignores `skipList` and draws no links.
void CInstCustom::DrawContents(qv::Graphics* g, float z, float ox, float oy, const CInstList* drawList,
                               const CInstList* skipList, bool linksTouching, CInst* carrier, const float* clip,
                               bool connectorsOnly, bool componentsBeforeLinks, bool noLinks,
                               const std::function<void(CInst*)>& beforeEach) {
  if (!g) return;
  // Exported, a level shows its modules only (their panels); the editor's view shows all.
  const bool exported = RunningModeFlags::exported && !g_editorView;
  // A child at grid position 255, 255 marks the module as locked, and nothing of it is drawn. This
  // is tested before the lock is taken and the graphics shifted, so the early return has nothing
  // to undo.
  if (!exported) {
    for (CInst* c : m_pContents->m_children)
      if (c->GetGridX() == 255 && c->GetGridY() == 255) {
        m_flags |= kModuleLocked;
        return;
      }
  }
  GuiLockGuard lock(m_pSynth);
  // Undone by the opposite shift at the end. A return added between the two would leave the
  // caller's graphics displaced.
  g->TranslateTransform(-ox, -oy);
  auto listed = [](const CInstList* l, CInst* c) { return l && std::find(l->begin(), l->end(), c) != l->end(); };
  // Between two items drawn, device MIDI that waits for the GUI lock may go on (only at the
  // level of a paint that took the lock afresh: this drawing's own hold is the one above it).
  auto midiBetween = [this]() {
    if (m_pSynth) m_pSynth->DeliverMidiBetweenDraws(1);
  };
  auto drawOne = [&](CInst* c) {
    if (beforeEach) beforeEach(c);
    qv::FaceOwnerScope face(c);  // the texts it draws are its face's (QV_FACE_LOG)
    // With `connectorsOnly` a module is reduced to its connectors unless its panel edit flag is
    // set; components that are no modules are drawn whole either way.
    if (connectorsOnly && c->IsModule() && !static_cast<CInstCustom*>(c)->m_panelEditFlag) c->DrawConnectors(g, z);
    else c->Draw(g, z, carrier, clip);
    midiBetween();
  };
  if (exported) {
    const bool useList = drawList && !drawList->empty();
    for (CInst* c : useList ? *drawList : m_pContents->m_children)
      if (c->IsModule()) {
        if (beforeEach) beforeEach(c);
        c->Draw(g, z, carrier, clip);
        midiBetween();
      }
  } else {
    const bool useDraw = drawList && !drawList->empty();
    auto componentShown = [&](CInst* c) {
      if (useDraw) return listed(drawList, c);
      return !listed(skipList, c);
    };
    auto drawComponents = [&]() {
      if (useDraw) {
        for (CInst* c : *drawList) {
          if (qv::ExitSignalCaught()) break;
          drawOne(c);
        }
      } else {
        for (CInst* c : m_pContents->m_children) {
          if (qv::ExitSignalCaught()) break;
          if (componentShown(c)) drawOne(c);
        }
      }
    };
    auto drawLinks = [&]() {
      if (noLinks) return;
      for (CLink* l : m_pContents->m_links) {
        if (qv::ExitSignalCaught()) break;  // the program is ending: the rest would hold it back
        CInst* s = l->GetStart() ? l->GetStart()->GetOwner() : nullptr;
        CInst* e = l->GetEnd() ? l->GetEnd()->GetOwner() : nullptr;
        // With `linksTouching` a draw list keeps the links that have at least one end in it, and a
        // skip list drops exactly those. Two passes over the same filled list, one skipping and
        // one drawing it, therefore paint each link once.
        if (linksTouching) {
          if (useDraw && !listed(drawList, s) && !listed(drawList, e)) continue;
          if (!useDraw && skipList && (listed(skipList, s) || listed(skipList, e))) continue;
        }
        l->Draw(g, z, false, 0, 0, 0);
        midiBetween();
      }
    };
    // What is drawn later lies on top, so this flag puts the links above the components.
    if (componentsBeforeLinks) {
      drawComponents();
      drawLinks();
    } else {
      drawLinks();
      drawComponents();
    }
  }
  g->TranslateTransform(ox, oy);
}

// Tells whether a pixel area lies wholly behind the panel's opaque picture. The test shrinks the
// panel by 2 pixels on each side: a panel from 110 to 310 covers areas within 112 to 308. An empty
// area or a zoom that is not positive gives false.
bool CInstCustom::PanelHidesArea(float x, float y, float w, float h, float z) const {
  const auto* panel = dynamic_cast<const CInstModStart*>(m_pPanelComponent);
  if (!panel || !panel->m_pictureOpaque || !(z > 0)) return false;
  // Where Draw puts the panel's picture: at the module's square plus the panel's place.
  const float left = (float(m_x) + panel->m_areaX) * z + 2, top = (float(m_y) + panel->m_areaY) * z + 2;
  const float right = left - 4 + panel->m_areaW * z, bottom = top - 4 + panel->m_areaH * z;
  return w > 0 && h > 0 && x >= left && y >= top && x + w <= right && y + h <= bottom;
}

// Until the flag is set again, PanelHidesArea answers false, so nothing behind the panel is taken
// as covered.
void CInstCustom::ForgetPanelOpaque() {
  if (auto* panel = dynamic_cast<CInstModStart*>(m_pPanelComponent)) panel->m_pictureOpaque = false;
}

bool CInstCustom::PanelDrawnOpaque() const {
  const auto* panel = dynamic_cast<const CInstModStart*>(m_pPanelComponent);
  return panel && panel->m_pictureOpaque;
}

void CInstCustom::DrawSchematic(qv::Graphics* g, const CInstList* drawList, const CInstList* skipList,
                                bool linksTouching, const float* clip, bool connectorsOnly, bool componentsBeforeLinks,
                                bool noLinks, const std::function<void(CInst*)>& beforeEach) {
  DrawContents(g, m_zoom, m_viewX, m_viewY, drawList, skipList, linksTouching, nullptr, clip, connectorsOnly,
               componentsBeforeLinks, noLinks, beforeEach);
}

// With both lists null the `linksTouching` argument has no effect: all children and links are
// drawn, and `linksOnTop` just chooses their order.
void CInstCustom::DrawEditorContents(qv::Graphics* g, bool linksOnTop) {
  DrawContents(g, m_zoom, m_viewX, m_viewY, nullptr, nullptr, true, nullptr, nullptr, false, linksOnTop, false);
}

// The action buttons under the selection: which are offered for what is selected, their
// layout and hit test, their labels, and the drawing of the bar and its icons.
#include <algorithm>
#include <cmath>

#include "core/drawhelpers.h"
#include "core/inst.h"
#include "editor/modifier.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/draw/graphics.h"
#include "platform/draw/path.h"
#include "platform/runmode.h"

using namespace qv;

namespace {

// Indexed by button code, the same number that GetActionButtons lists and DrawActionIcon switches
// on, so the order is fixed. A further label also needs the upper bound in GetActionButtonLabel
// raised.
const char* const kLabels[16] = {"Delete",
                                 "Set Name",
                                 "Move Into Module",
                                 "Make Module",
                                 "Link Selected",
                                 "Add to Toolbox",
                                 "Toggle Edit Panel",
                                 "Toggle Show in Parent",
                                 "Properties",
                                 "Create VST",
                                 "Create VST/VSTi",
                                 "Toggle Auto Sync",
                                 "Toggle Front Panel",
                                 "Toggle Minimize",
                                 "Create Standalone",
                                 "Show This Panel"};

// The square shrunk by fractions of its side (dx across, dy down) on every side.
RectF Shrunk(const RectF& r, float fx, float fy) {
  // fx and fy are divisors: a side of 20 with 4 loses 5 at both ends and keeps 10. Zero leaves
  // that axis whole, and 2 would leave nothing.
  const float sx = fx > 0 ? r.Width / fx : 0, sy = fy > 0 ? r.Height / fy : 0;
  return RectF(r.X + sx, r.Y + sy, r.Width - 2 * sx, r.Height - 2 * sy);
}

void Line(Graphics* g, const Pen* p, float x1, float y1, float x2, float y2) { g->DrawLine(p, x1, y1, x2, y2); }

}  // namespace

// ---- Module switches

bool InstRef::CanToggleAutoGui() const {
  // A reference that is no module gives false here, so GetActionButtons can ask this of whatever
  // single item is selected.
  CInstCustom* m = AsModule();
  return m && m->IsEditable() && m->CanToggleAutoGui();
}

bool InstRef::CanToggleAutoProperties() const {
  CInstCustom* m = AsModule();
  return m && m->IsEditable() && m->CanToggleAutoProperties();
}

// True also for an item that is no module and for a module without a panel. Callers therefore ask
// HasPanelComponent as well, or such items would count as switched on.
bool InstRef::IsPanelMouseOn() const {
  CInstCustom* m = AsModule();
  return !(m && m->m_pPanelComponent && m->m_panelMouseOff);
}

// ---- Selection switches

bool CSchematicModifier::SelectionAnyPanelMouseOn() const {
  return std::any_of(m_selection.begin(), m_selection.end(),
                     [](const InstRef& r) { return r.HasPanelComponent() && r.IsPanelMouseOn(); });
}

bool CSchematicModifier::SelectionAnyPanelItemVisible() const {
  return std::any_of(m_selection.begin(), m_selection.end(), [](const InstRef& r) { return r.IsPanelItemVisible(); });
}

void CSchematicModifier::ToggleSelectionPanelMouse() {
  // Taken once before the loop, because the toggles change what it would answer. In a mixed
  // selection only the panels that are on get toggled, and those already off are left alone.
  const bool any = SelectionAnyPanelMouseOn();
  for (const InstRef& r : m_selection)
    if (r.HasPanelComponent() && r.IsPanelMouseOn() == any) r.TogglePanelMouseOff();
}

void CSchematicModifier::ToggleSelectionPanelItemVisible() {
  // Same rule as for the panel mouse: one answer is fixed first and only the modules matching it
  // are switched. The AsModule call below relies on HasListedItems holding for modules only.
  const bool any = SelectionAnyPanelItemVisible();
  for (const InstRef& r : m_selection)
    if (r.HasListedItems() && r.IsPanelItemVisible() == any) r.AsModule()->TogglePanelItemVisible();
}

void CSchematicModifier::ToggleSelectedPropertiesPanels() {
  // Here the modules are toggled one by one with no common answer, so a mixed selection stays
  // mixed.
  for (const InstRef& r : m_selection)
    if (r.HasPropertiesComponent()) r.TogglePropertiesPanel();
}

void CSchematicModifier::SetSelectedModuleFlag1(bool on) {
  for (const InstRef& r : m_selection)
    if (r.HasPropertiesComponent()) r.SetModuleFlag1(on);
}

// ---- The list

std::vector<int> CSchematicModifier::GetActionButtons() const {
  // The order of the pushes sets the index that the hit test and the drawing share, and it is not
  // numeric: 13 comes before 7 and 6. A single item that is neither a module nor enterable gives
  // 0, 1, 3; two such items give 0, 3, 4.
  std::vector<int> codes;
  const size_t n = m_selection.size();
  if (n == 0) return codes;
  const bool one = n == 1;
  // Must stay below the empty test, since it reads element 0.
  const InstRef first = m_selection[0];
  auto any = [&](auto pred) { return std::any_of(m_selection.begin(), m_selection.end(), pred); };
  const bool anyModule = any([](const InstRef& r) { return r.IsModule(); });
  const bool anyListed = any([](const InstRef& r) { return r.IsModule() && r.HasListedItems(); });
  const bool anyPanel = any([](const InstRef& r) { return r.IsModule() && r.HasPanelComponent(); });
  codes.push_back(0);
  if (one) codes.push_back(1);
  if (one && first.IsEnterable()) codes.push_back(2);
  codes.push_back(3);
  if (n >= 2) codes.push_back(4);
  if (anyModule) codes.push_back(5);
  if (one && first.CanToggleAutoProperties()) codes.push_back(8);
  if (one && first.CanToggleAutoGui()) codes.push_back(12);
  if (one && anyListed) codes.push_back(13);
  if (anyListed) codes.push_back(7);
  if (anyPanel) codes.push_back(6);
  // 14 and 15 exclude each other through partnerHost, and 15 asks for listed items besides a
  // module.
  if (one && !RunningModeFlags::partnerHost && first.IsModule()) codes.push_back(14);
  if (one && RunningModeFlags::partnerHost && first.IsModule() && first.HasListedItems()) codes.push_back(15);
  return codes;
}

int CSchematicModifier::GetActionButtonCode(int index) const {
  // The list is rebuilt from the current selection, so an index kept from before a selection
  // change may mean another button. The -1 of ActionButtonAt can be passed straight in and comes
  // back as -1.
  const std::vector<int> codes = GetActionButtons();
  return index < 0 || index >= int(codes.size()) ? -1 : codes[size_t(index)];
}

std::string CSchematicModifier::GetActionButtonLabel(int code) {
  return code < 0 || code > 15 ? std::string() : std::string(kLabels[code]);
}

RectF CSchematicModifier::GetSelectionButtonRect(int index) const {
  return GetActionButtonRect(GetSelectionItemsBounds(true, false, false), index);
}

int CSchematicModifier::ActionButtonAt(float x, float y) const {
  const RectF s = GetSelectionItemsBounds(true, false, false);
  // eps is 2 to the power -23. The negated comparisons below reject a flat or empty selection and
  // also a size that is NaN.
  const float eps = 1.0f / 8388608.0f;
  if (!(s.Width > eps) || !(s.Height > eps)) return -1;
  // The answer is a position in the list, not a code; GetActionButtonCode turns it into one.
  const int n = GetActionButtonCount();
  for (int i = 0; i < n; ++i)
    if (GetActionButtonRect(s, i).Contains(x, y)) return i;
  return -1;
}

// ---- Drawing

void CSchematicModifier::DrawActionBar(Graphics* g, float x, float y, float w, float h) const {
  // x, y, w and h are the selection's rectangle, and the bar hangs from its bottom edge. Clicks
  // match the icons only if this is the rectangle that ActionButtonAt computes for itself.
  if (!g) return;
  const float z = GetZoom();
  const std::vector<int> codes = GetActionButtons();
  const int n = int(codes.size());
  // Two zoom units go to a button and 1.5 to the margin: three buttons at z = 10 make W = 75 and H
  // = 22. The last 2 in H does not grow with the zoom.
  const float W = z * (2.0f * float(n) + 1.5f), H = 2 * z + 2;
  const float top = y + h;
  GraphicsPath path;
  if (w >= W) {
    // The bar fits under the selection, so its right end is a quarter circle of radius H, falling
    // from the top edge at x + W to the bottom edge at x + W - H.
    path.AddLine(x, top, x + W, top);
    path.AddArc(x + W - 2 * H, top - H, 2 * H, 2 * H, 0, 90);
  } else {
    // The bar sticks out past the selection, so its upper right corner is exposed and gets rounded
    // like the lower one, both with radius z.
    path.AddLine(x, top, x + W - 2 * z, top);
    path.AddArc(x + W - 2 * z, top, 2 * z, 2 * z, 270, 90);
    path.AddArc(x + W - 2 * z, top + H - 2 * z, 2 * z, 2 * z, 0, 90);
  }
  // The bottom edge needs room for its end at x + 2z. With an empty list at z = 10, W is only 15
  // and that point would lie outside the bar.
  if (n > 1) {
    PointF last;
    path.GetLastPoint(&last);
    path.AddLine(last.X, last.Y, x + 2 * z, top + H);
  }
  // Runs from the bottom edge round to the left side, and the line after it returns to the
  // starting point, closing the outline.
  path.AddArc(x, top + H - 2 * z, 2 * z, 2 * z, 90, 90);
  path.AddLine(x, top + H - z, x, top);
  const bool highlight = !m_selection.empty() && m_selection[0].Mark() != 0;
  // The outline is drawn before the translucent fill, which then tints the inner half of the
  // stroke.
  Pen outline(Color(highlight ? 0xC84078FFu : 0xFFFFFFFFu), z / 4);
  g->DrawPath(&outline, &path);
  SolidBrush fill(Color(0xAAFFFFFFu));
  g->FillPath(&fill, &path);
  Pen icon(Color(0xFF404040u), 0.2f * z);
  const RectF sel(x, y, w, h);
  for (int i = 0; i < n; ++i) DrawActionIcon(g, codes[size_t(i)], GetActionButtonRect(sel, i), &icon);
}

void CSchematicModifier::DrawActionIcon(Graphics* g, int code, const RectF& sq, const Pen* pen) const {
  if (!g || !pen) return;
  const float z = GetZoom();
  // The pen passed in is const and shared by the icons of the bar, so a case that needs round caps
  // or another colour makes its own.
  const Color ink(0xFF404040u);
  switch (code) {
    case 0: {
      const RectF r = Shrunk(sq, 4, 4);
      Line(g, pen, r.X, r.Y, r.GetRight(), r.GetBottom());
      Line(g, pen, r.GetRight(), r.Y, r.X, r.GetBottom());
      break;
    }
    case 1: {
      const RectF r = Shrunk(sq, 3.3f, 3.8f);
      Pen p(ink, pen->GetWidth());
      // The three strokes are separate lines, and round caps fill the corners where they meet.
      p.SetLineCap(LineCapRound, LineCapRound, DashCapRound);
      Line(g, &p, r.X, r.GetBottom(), r.X, r.Y);
      Line(g, &p, r.X, r.Y, r.GetRight(), r.GetBottom());
      Line(g, &p, r.GetRight(), r.GetBottom(), r.GetRight(), r.Y);
      break;
    }
    case 2: {
      const RectF r = Shrunk(sq, 3.5f, 3.5f);
      Pen p(ink, pen->GetWidth());
      p.SetLineCap(LineCapRound, LineCapRound, DashCapRound);
      GraphicsPath t;
      t.AddLine(r.X, r.Y, r.GetRight(), r.Y);
      t.AddLine(r.GetRight(), r.Y, r.X + r.Width / 2, r.GetBottom());
      t.CloseFigure();
      g->DrawPath(&p, &t);
      break;
    }
    case 3: {
      const RectF r = Shrunk(sq, 4, 3.8f);
      DrawRoundRectPath(g, pen, r.X, r.Y, r.Width, r.Height, r.Width / 2);
      break;
    }
    case 4: {
      const RectF r = Shrunk(sq, 4, 4);
      const float d = r.Width / 2.2f;
      g->DrawEllipse(pen, r.X, r.GetBottom() - d, d, d);
      g->DrawEllipse(pen, r.GetRight() - d, r.Y, d, d);
      // The facing corners of the two circles' boxes lie outside the circles. k moves both ends of
      // the line inward, closing most of that gap.
      const float k = r.Width / 20;
      Line(g, pen, r.X + d - k, r.GetBottom() - d + k, r.GetRight() - d + k, r.Y + d - k);
      break;
    }
    case 5: {
      const RectF r = Shrunk(sq, 5, 5);
      Line(g, pen, r.X + r.Width / 2, r.Y, r.X + r.Width / 2, r.GetBottom());
      Line(g, pen, r.X, r.Y + r.Height / 2, r.GetRight(), r.Y + r.Height / 2);
      break;
    }
    case 6: {
      const RectF r = Shrunk(sq, 3.8f, 4);
      g->DrawRectangle(pen, r.X, r.Y + r.Height / 2.2f, r.Width, 0.6f * r.Height);
      const float bw = r.Width * 2 / 3, bh = r.Height * (2.0f / 3 + 0.2f);
      // With the mouse on for some panel, the arc is a centred half circle. Otherwise it moves
      // right by a third of the width and stops at 140 degrees: for a width of 12 its left edge
      // goes from 2 to 6.
      if (SelectionAnyPanelMouseOn()) g->DrawArc(pen, r.X + r.Width / 6, r.Y - r.Height / 20, bw, bh, 180, 180);
      else g->DrawArc(pen, r.X + r.Width * 5 / 6 - bw / 2, r.Y - r.Height / 20, bw, bh, 180, 140);
      break;
    }
    case 7: {
      const RectF r = Shrunk(sq, 4, 4);
      g->DrawEllipse(pen, r.X, r.Y + r.Width / 24, r.Width, r.Height - r.Width / 12);
      Pen thin(ink, 0.1f * z);
      g->DrawEllipse(&thin, r.X + r.Width / 3, r.Y + r.Height / 3, r.Width / 3, r.Height / 3);
      // Struck through only when no selected item is visible, the same test that decides which way
      // ToggleSelectionPanelItemVisible goes.
      if (!SelectionAnyPanelItemVisible()) {
        Pen cross(Color(0xB4404040u), z / 8);
        Line(g, &cross, r.X, r.GetBottom(), r.GetRight(), r.Y);
      }
      break;
    }
    case 8:
    case 12: {
      // The size test comes first because element 0 is read next. The backing box marks that the
      // module already has what the button toggles: a properties component for 8, listed items for
      // 12.
      const bool box = m_selection.size() == 1 &&
                       (code == 8 ? m_selection[0].HasPropertiesComponent() : m_selection[0].HasListedItems());
      if (box) {
        const float inset = sq.Width * 0.07f;
        SolidBrush f(Color(0x1E404040u));
        FillRoundRect(g, &f, sq.X + inset, sq.Y + inset, sq.Width - 2 * inset, sq.Height - 2 * inset, z / 4);
        Pen o(Color(0xA0808080u), z / 8);
        DrawRoundRect(g, &o, sq.X + inset, sq.Y + inset, sq.Width - 2 * inset, sq.Height - 2 * inset, z / 4);
      }
      if (code == 8) {
        const RectF r = Shrunk(sq, 3.2f, 3.8f);
        Line(g, pen, r.X, r.Y, r.X, r.GetBottom());
        Line(g, pen, r.X, r.Y, r.X + r.Width * 0.75f, r.Y);
        const float d = r.Height / 2;
        // The arc's box is centred on the end of the top line, so half a turn from 270 degrees
        // lands on the end of the middle line drawn next.
        g->DrawArc(pen, r.X + r.Width * 0.75f - d / 2, r.Y, d, d, 270, 180);
        Line(g, pen, r.X, r.Y + d, r.X + r.Width * 0.75f, r.Y + d);
      } else {
        const bool can = m_selection.size() == 1 && m_selection[0].CanToggleAutoGui();
        Pen p(can ? ink : Color(0x80404040u), pen->GetWidth());
        const RectF r = Shrunk(sq, 4, 4);
        g->DrawRectangle(&p, r.X, r.Y, r.Width, r.Height);
        Line(g, &p, r.X, r.Y + r.Height / 3, r.GetRight(), r.Y + r.Height / 3);
      }
      break;
    }
    case 9:
    case 10:
    case 14: {
      // "VST" in the square shrunk sideways, "EXE" in the whole square. Each letter is
      // centred on its third of the width in a box twice as wide, so that a letter a little
      // wider than its third is drawn whole rather than cut to a sliver.
      RectF r = code == 14 ? sq : Shrunk(sq, 4, 0);
      if (code == 10) r.Y += r.Height / 10;
      const char* letters = code == 14 ? "EXE" : "VST";
      // For a width of 30, cw is 10 and the boxes start at -5, 5 and 15, each 20 wide, which puts
      // the letters' centres at 5, 15 and 25.
      const float cw = r.Width / 3;
      for (int i = 0; i < 3; ++i)
        DrawTextInRect(g, std::string(1, letters[i]), "Arial", 1.1f * z, 0xFF404040u, 1, 1,
                       RectF(r.X + cw * (float(i) - 0.5f), r.Y, 2 * cw, r.Height), 0, true);
      break;
    }
    case 11: {
      const RectF r = Shrunk(sq, 4, 4);
      Pen p(Color(0xFF5578EBu), pen->GetWidth());
      // The arcs cover -20 to 90 and 160 to 270 degrees, leaving two equal gaps of 70 degrees.
      g->DrawArc(&p, r.X, r.Y, r.Width, r.Height, -20, 110);
      g->DrawArc(&p, r.X, r.Y, r.Width, r.Height, 160, 110);
      if (m_selection.size() == 1 && !m_selection[0].HasSyncId()) {
        Pen cross(Color(0xB4404040u), z / 8);
        Line(g, &cross, r.X, r.GetBottom(), r.GetRight(), r.Y);
      }
      break;
    }
    case 13: {
      // The state shown belongs to one module, and element 0 is read below, so other selection
      // sizes draw nothing.
      if (m_selection.size() != 1) break;
      const RectF r = Shrunk(sq, 4, 4);
      SolidBrush f(Color(0xFFEBEBEBu));
      g->FillRectangle(&f, r);
      g->DrawRectangle(pen, r.X, r.Y, r.Width, r.Height);
      if (m_selection[0].LacksFrontPanel()) {
        Pen p(ink, 0.2f * z);
        Line(g, &p, r.X + r.Width / 4, r.Y + r.Height / 4, r.GetRight() - r.Width / 4, r.GetBottom() - r.Height / 4);
        // The right angle sits on the shaft's end with legs running left and up, so the head
        // points down and right. In a square of 16 the corners are (12, 12), (8, 12) and (12, 8).
        PointF head[3] = {PointF(r.GetRight() - r.Width / 4, r.GetBottom() - r.Height / 4),
                          PointF(r.GetRight() - r.Width / 2, r.GetBottom() - r.Height / 4),
                          PointF(r.GetRight() - r.Width / 4, r.GetBottom() - r.Height / 2)};
        SolidBrush a(ink);
        g->FillPolygon(&a, head, 3);
      } else {
        // Shrinking the already shrunk square leaves an inner frame half its size, in place of the
        // arrow.
        const RectF in = Shrunk(r, 4, 4);
        g->FillRectangle(&f, in);
        g->DrawRectangle(pen, in.X, in.Y, in.Width, in.Height);
      }
      break;
    }
    case 15: {
      const RectF r = Shrunk(sq, 4.5f, 4.5f);
      const float d = 0.7f * r.Width;
      g->DrawEllipse(pen, r.X, r.Y, d, d);
      // At 45 degrees the circle's rim lies about 0.854 of d along both axes, so 0.85 starts the
      // handle on the rim.
      Line(g, pen, r.X + d * 0.85f, r.Y + d * 0.85f, r.GetRight(), r.GetBottom());
      break;
    }
    default:
      break;
  }
}

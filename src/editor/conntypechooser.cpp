/*
 * Lays out connector types as a clickable grid and turns a click into a type change on one
 * connector. ConnectorTypePress finds the connector under the mouse and calls ShowConnTypeChooser,
 * which marks the current type, places the window and captures the mouse. Painting and hit testing
 * both work from the cell positions fixed in the constructor. A hit in OnLButtonDown first closes
 * the chooser and then calls the owner's ChangeConnectorType. The chooser is a heap object that
 * ends its own life in Close, so nothing may use it after that call.
 */
#include "editor/conntypechooser.h"

#include <algorithm>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "editor/offscreen.h"
#include "editor/schematicwnd.h"
#include "platform/draw/draw.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"

using namespace qv;

namespace {

// The cell backgrounds: a grey tile, and a white one with a blue rim for the selected cell.
std::unique_ptr<Bitmap> MakeCellBackground(bool selected) {
  auto b = std::make_unique<Bitmap>(21, 20, PixelFormat32bppPARGB);
  Graphics g(b.get());
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  SolidBrush fill(Color(selected ? 0xFFFFFFFF : 0xFFE4E4E4));
  g.FillRectangle(&fill, 0.5f, 0.5f, 19.0f, 18.0f);
  Pen rim(Color(selected ? 0xFF5087E1 : 0xFFB4B4B4), 1.0f);
  g.DrawRectangle(&rim, 0.5f, 0.5f, 19.0f, 18.0f);
  return b;
}

// Each row is one group of the grid. A null name ends a group early, and the constructor stops
// reading the row there.
const char* const kGroups[4][9] = {
    {"Template", "Trigger", "Boolean", "Float", "Int", "String", "FloatArray", "IntArray", "StringArray"},
    {"Stream", "Poly", "Mono", "StreamBoolean", "PolyBoolean", "MonoBoolean", "Mem", "MemArray", "Mono4"},
    {"Midi", "Preset", "Bus", nullptr},
    {"View", "Area", "Mouse", "Colour", "Pen", "Font", "StringFormat", "Bitmap", "PointArray"},
};

// The area is the 21 by 20 tile, drawn one pixel in from the cell's origin. Its upper bounds are
// exclusive, so neighbours meet without sharing a pixel: a cell at x 0 takes 1 to 21 and the next,
// at x 21, takes 22 to 42.
bool InCell(const TypeCell& c, int x, int y) { return x >= c.x + 1 && x < c.x + 22 && y >= c.y + 1 && y < c.y + 21; }

}  // namespace

CConnTypeChooser::CConnTypeChooser() : m_cellBg(MakeCellBackground(false)), m_cellBgSelected(MakeCellBackground(true)) {
  int x = 0, y = 0;
  for (int gi = 0; gi < 4; ++gi) {
    if (gi > 0) {
      // A full last row has already moved y down, so just the gap of 5 is added; a part-filled row
      // needs its own 20 as well, hence 25. The first group fills rows 0, 20 and 40 and leaves y
      // at 60, so the second starts at 65.
      if (x == 0) {
        y += 5;
      } else {
        y += 25;
        x = 0;
      }
    }
    for (const char* n : kGroups[gi]) {
      if (!n) break;
      m_cells.push_back({n, 0, x, y});
      if (x < 42) {
        x += 21;
      } else {
        x = 0;
        y += 20;
      }
    }
  }
}

// The window is destroyed with the members, after this body, so it must stop calling the handler
// first.
CConnTypeChooser::~CConnTypeChooser() {
  if (m_wnd) m_wnd->SetHandler(nullptr);
}

void CConnTypeChooser::Select(const std::string& name) {
  // A name that is in no cell clears the marks but is still kept as the current name.
  for (TypeCell& c : m_cells) c.selected = c.name == name ? 1 : 0;
  m_current = name;
}

// With the present groups the last cell starts at 42, 195, which gives an extent of 66 by 218.
void CConnTypeChooser::GetExtent(int* w, int* h) const {
  int mx = 0, my = 0;
  for (const TypeCell& c : m_cells) {
    mx = std::max(mx, c.x);
    my = std::max(my, c.y);
  }
  *w = mx + 24;
  *h = my + 23;
}

std::string CConnTypeChooser::CurrentTypeName(const InstRef& component, int connector) {
  if (component.IsTemplateConnector(connector)) return "Template";
  if (component.IsStreamConnector(connector)) return "Stream";
  return GetConnTypeName(ConnTypeToTableIndex(component.GetConnectorType(connector)));
}

void CConnTypeChooser::DrawCell(Graphics* g, const TypeCell& c) {
  Bitmap* bg = c.selected ? m_cellBgSelected.get() : m_cellBg.get();
  if (bg) g->DrawImage(bg, float(c.x + 1), float(c.y + 1));
  const int index = FindConnTypeByName(c.name);
  // Index 0 has no symbol to draw, so the cell stays a bare tile.
  if (index == 0) return;
  Bitmap cell(21, 20, PixelFormat32bppPARGB);
  auto paintCell = [&] {
    Graphics cg(&cell);
    cg.Clear(Color(0));
    if (bg) cg.DrawImage(bg, 0.0f, 0.0f);
    DrawConnectorTypeSymbol(cg, index, 2, 2, 16, 16);
  };
  paintCell();
  // An unselected cell is turned to half-transparent grey by weighted brightness; pure red, for
  // instance, becomes int(76.5) = 76. The white disc goes straight onto the target, under the
  // cell, so it shows through and lightens the symbol.
  if (!c.selected) {
    for (int yy = 0; yy < 20; ++yy)
      for (int xx = 0; xx < 21; ++xx) {
        Color p;
        cell.GetPixel(xx, yy, &p);
        const int grey = int(0.3 * p.GetR() + 0.59 * p.GetG() + 0.11 * p.GetB());
        cell.SetPixel(xx, yy, Color(0x82, uint8_t(grey), uint8_t(grey), uint8_t(grey)));
      }
    SolidBrush white(Color(0xFFFFFFFF));
    g->FillEllipse(&white, float(c.x + 3), float(c.y + 3), 16.0f, 16.0f);
  }
  g->DrawImage(&cell, float(c.x + 1), float(c.y + 1));
  // The grey pass overwrote the bitmap, so the colours are painted afresh and laid over at 30 per
  // cent opacity. This gives unselected cells a faint tint of their real colour.
  paintCell();
  ColorMatrix cm = ColorMatrix::Identity();
  cm.m[3][3] = 0.3f;
  ImageAttributes attrs;
  attrs.SetColorMatrix(&cm);
  g->DrawImage(&cell, RectF(float(c.x + 1), float(c.y + 1), 21, 20), 0, 0, 21, 20, UnitPixel, &attrs);
}

void CConnTypeChooser::Paint(Graphics* target) {
  int w = 0, h = 0;
  GetExtent(&w, &h);
  MemDC mem(target, Rect(0, 0, w, h));
  Graphics* g = mem.Get();
  SolidBrush back(Color(0xFFCFCFCF));
  g->FillRectangle(&back, 0, 0, w, h);
  for (size_t j = 0; j < m_cells.size(); ++j) {
    DrawCell(g, m_cells[j]);
    // The selected cell is drawn again once the cell after it is in place, which keeps it on top.
    if (j >= 1 && m_cells[j - 1].selected) DrawCell(g, m_cells[j - 1]);
  }
  Pen outline(Color(0xFF575757), 1.0f);
  g->DrawRectangle(&outline, 0, 0, w - 1, h - 1);
  if (m_hover.Width > 0 && m_hover.Height > 0) {
    Pen hover(Color(0xFF5087E1), 1.0f);
    g->DrawRectangle(&hover, m_hover);
  }
}

void CConnTypeChooser::OnPaint(const Rect&) {
  if (!m_wnd) return;
  Graphics g(&m_wnd->Buffer());
  Paint(&g);
}

void CConnTypeChooser::OnMouseMove(unsigned, int x, int y) {
  int w = 0, h = 0;
  GetExtent(&w, &h);
  // The captured mouse also reports points outside the window; they leave the last highlight as it
  // is. A point inside but off the cells gives an empty rectangle and clears it.
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  Rect hover;
  for (const TypeCell& c : m_cells)
    if (InCell(c, x, y)) {
      hover = Rect(c.x + 1, c.y + 1, 21, 20);
      break;
    }
  if (hover.X != m_hover.X || hover.Y != m_hover.Y || hover.Width != m_hover.Width || hover.Height != m_hover.Height) {
    m_hover = hover;
    if (m_wnd) {
      m_wnd->Invalidate();
      m_wnd->UpdateNow();
    }
  }
}

// The flag lets the deletion be arranged just once, however many events ask for it. Capture and
// handler are given up before that, so the hidden window sends nothing more to this object.
void CConnTypeChooser::Close() {
  if (m_closing) return;
  m_closing = true;
  if (m_wnd) {
    if (m_wnd->HasCapture()) m_wnd->ReleaseCapture();
    m_wnd->Show(false);
    m_wnd->SetHandler(nullptr);
  }
  // The window goes with the chooser once the event that closed it has returned.
  if (HasApplication()) PostToMainThread([this] { delete this; });
  else delete this;
}

void CConnTypeChooser::OnLButtonDown(unsigned, int x, int y) {
  if (m_closing) return;
  int w = 0, h = 0;
  GetExtent(&w, &h);
  if (x < 0 || y < 0 || x >= w || y >= h) {
    Close();
    return;
  }
  const TypeCell* hit = nullptr;
  for (const TypeCell& c : m_cells)
    if (InCell(c, x, y)) {
      hit = &c;
      break;
    }
  if (!hit) return;  // between cells: stays open
  Select(hit->name);
  if (m_wnd) {
    m_wnd->Invalidate();
    m_wnd->UpdateNow();
  }
  // Everything the change needs is copied to locals first, because Close may delete this object
  // and its members with it.
  const int type = ConnTypeFromTableIndex(FindConnTypeByName(m_current));
  CSchematicWnd* owner = m_owner;
  InstRef component = m_component;
  const int connector = m_connector;
  Close();
  if (owner) owner->ChangeConnectorType(component, connector, type);
}

void CConnTypeChooser::OnKeyDown(int vk, int, unsigned) {
  if (vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE) Close();
}

CConnTypeChooser* ShowConnTypeChooser(CSchematicWnd* owner, int identifier, int screenX, int screenY,
                                      InstRef component, int connector) {
  auto* c = new CConnTypeChooser();
  c->m_identifier = identifier;
  c->m_component = component;
  c->m_connector = connector;
  c->Select(CConnTypeChooser::CurrentTypeName(component, connector));
  if (!EnsureApplication()) {
    delete c;
    return nullptr;
  }
  int w = 0, h = 0;
  c->GetExtent(&w, &h);
  Rect screen;
  PrimaryScreenRect(&screen);
  int left = screenX, top = screenY;
  // A chooser that would pass the bottom or right edge is pushed back to end on it: with height
  // 218 on a screen 1080 high, a press at 1000 puts the top at 862.
  if (top + h > screen.Height) top = screen.Height - h;
  if (left + w > screen.Width) left = screen.Width - w;
  c->m_wnd.reset(new Window(c, nullptr, Window::kFrameless | Window::kNoResize | Window::kTopmost));
  c->m_wnd->Move(left, top, w, h);
  c->m_wnd->Show(true);
  c->m_wnd->SetFocus();
  // While the owner is still null, a click on a cell would close the chooser without changing a
  // type.
  c->m_owner = owner;
  // The capture brings in presses made outside the window, and OnLButtonDown closes the chooser on
  // them.
  c->m_wnd->SetCapture();
  return c;
}

bool CSchematicWnd::ConnectorTypePress(int x, int y) {
  if (m_modifier.IsRunMode() || !CanEdit()) return false;
  int sx = 0, sy = 0;
  ToSchematic(x, y, &sx, &sy);
  const float z = m_modifier.GetZoom();
  InstRef item = m_modifier.HitTestComponent(sx, sy, false);
  if (!item) return false;
  const int n = item.ConnectorAt(sx, sy, z);
  // Only a component with one choosable connector (a border, a wireless end) takes a type
  // from the chooser; one with several template connectors keeps them resolved by its links.
  if (n < 0 || !(item.IsTemplateConnector(n) || item.IsStreamConnector(n) || item.IsDeclaredTypeConnector(n)) ||
      item.HasSeveralTemplates())
    return false;
  // The chooser is about to capture the mouse, so the cursor and the hovered item are reset now
  // instead of by a later move.
  if (m_wnd) m_wnd->SetCursor(kCursorArrow);
  m_hoverItem.Clear();
  int px = x, py = y;
  if (m_wnd) m_wnd->ClientToScreen(&px, &py);
  ShowConnTypeChooser(this, 199, px, py, item, n);
  return true;
}

/*
 * Paints heading text over an optional background, and keeps a toolbox and a schematic window
 * linked to each other. Either side can start the link: each stores its new pointer before calling
 * the other, so the call back finds it already set and returns at once. The window hands its
 * modifier's selection to the toolbox, which reports the modules in it.
 */
#include "editor/sectionheader.h"

#include <chrono>
#include <thread>

#include "editor/schematicwnd.h"
#include "platform/draw/draw.h"

using namespace qv;

// Defined here because the header only forward-declares Font, and unique_ptr needs the full type
// to delete it.
CSectionHeader::CSectionHeader() = default;
CSectionHeader::~CSectionHeader() = default;

void CSectionHeader::PreSubclassWindow() {
  m_font.reset(new Font(Font::FromCellHeight("Tahoma", 13.0f, m_bold ? FontStyleBold : FontStyleRegular)));
}

void CSectionHeader::OnPaint(Graphics* g, const std::string& text) const {
  if (!g) return;
  Font fallback(Font::FromCellHeight("Tahoma", 13.0f, m_bold ? FontStyleBold : FontStyleRegular));
  // Painting before PreSubclassWindow has made m_font still works, through the local font.
  const Font* f = m_font ? m_font.get() : &fallback;
  // Sets full alpha: 0x404040 becomes 0xFF404040.
  auto argb = [](uint32_t rgb) { return Color(0xFF000000u | rgb); };
  if (!m_transparent) {
    RectF box;
    g->MeasureString(text, f, PointF(0, 0), nullptr, &box);
    SolidBrush back(argb(m_background));
    g->FillRectangle(&back, box);
  }
  SolidBrush ink(argb(m_textColour));
  g->DrawString(text, f, PointF(0, 0), &ink);
}

void Toolbox::AttachSchematicWnd(CSchematicWnd* wnd) {
  if (m_wnd == wnd) return;
  CSchematicWnd* old = m_wnd;
  m_wnd = nullptr;
  if (old) old->SetToolbox(nullptr);
  m_wnd = wnd;
  if (wnd) wnd->SetToolbox(this);
}

void Toolbox::AddModules(int sx, int sy, const std::vector<InstRef>& selection) {
  m_lastPoint[0] = sx;
  m_lastPoint[1] = sy;
  for (const InstRef& r : selection) {
    if (r.IsModule() && m_notifyTarget) {
      ToolboxNotify n;
      n.controlId = m_controlId;
      n.module = r;
      m_notifyTarget(n);
    }
    // Entries that are not modules wait too, so four entries take about a second.
    if (m_wait) m_wait(250);
    else std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (m_focusAndRedraw) m_focusAndRedraw();
}

void CSchematicWnd::SetToolbox(Toolbox* toolbox) {
  if (m_toolbox == toolbox) return;
  m_toolbox = toolbox;
  if (toolbox) toolbox->AttachSchematicWnd(this);
}

void CSchematicWnd::AddSelectionToToolbox(int screenX, int screenY) {
  if (m_toolbox) m_toolbox->AddModules(screenX, screenY, m_modifier.Selection());
}

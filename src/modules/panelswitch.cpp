// Switching a module between its front panel and its properties panel, with the symbol's
// size changing in steps so that the user sees the panel unfold.
#include <algorithm>
#include <cmath>

#include "core/recordedchange.h"
#include "core/synth.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/modsettings.h"

void CInstCustom::ShowPropertiesPanel() {
  m_flags &= uint8_t(~kModuleEditorMark);
  const bool leaving = PanelIsProperties();
  CInst* target = leaving ? m_pModuleGui : FindPropertiesComponent();
  if (!leaving && target) {
    CreatePropertyLinks();
    SendPropertyLinks();
  } else if (leaving) {
    ReleasePropertyLinks();
  }
  SwitchPanelAnimated(target, leaving ? -1 : target ? 1 : 0);
}

void CInstCustom::ShowFrontPanel() {
  const bool leaving = PanelIsProperties();
  CInst* target = nullptr;
  if (!m_pPanelComponent || leaving) target = m_pModuleGui = FindPanelComponent();
  else m_pModuleGui = nullptr;
  if (leaving) ReleasePropertyLinks();
  SwitchPanelAnimated(target, 0);
}

void CInstCustom::SwitchPanelAnimated(CInst* target, int shift) {
  auto* oldPanel = dynamic_cast<CInstModStart*>(m_pPanelComponent);
  auto* newPanel = dynamic_cast<CInstModStart*>(target);
  const int w0 = oldPanel ? oldPanel->m_symbolWidth : m_symbolWidth;
  const int h0 = oldPanel ? oldPanel->m_symbolHeight : m_symbolHeight;
  const int w1 = newPanel ? newPanel->m_symbolWidth : m_symbolWidth;
  const int h1 = newPanel ? newPanel->m_symbolHeight : m_symbolHeight;
  m_pPanelComponent = target;
  MarkRecordedChange();  // the file keeps which panel shows; the switch is no undoable edit
  if (!m_pSynth || !ModuleSettings().animateModules) {
    RefreshPanelAndLayout();
    return;
  }
  // A speed of 0 or less would never arrive.
  const int step = std::max(std::max(w0 * h0, w1 * h1) / 400, 1) * std::max(ModuleSettings().animationSpeed, 1);
  CInstCustom* parent = GetParent();
  const float z = parent ? parent->GetZoom() : GetZoom();
  const float vx = parent ? parent->m_viewX : 0.0f, vy = parent ? parent->m_viewY : 0.0f;
  const int grow = int(z / 2);

  auto store = [&](int w, int h) {
    if (newPanel) {
      newPanel->m_symbolWidth = w;
      newPanel->m_symbolHeight = h;
      newPanel->SetArea(newPanel->m_areaX, newPanel->m_areaY, newPanel->m_areaW, newPanel->m_areaH, false);
      newPanel->UpdateLayout();
    } else {
      m_symbolWidth = w;
      m_symbolHeight = h;
    }
    LayoutConnectors();
  };
  // Entering: a module reaching past the window's client area moves away from that edge by
  // whole squares while it stays right of / below 0. Leaving: it moves back by at most one
  // step at a time.
  auto moveForPanel = [&](bool horizontal) {
    uint8_t& shifted = horizontal ? m_propsShiftX : m_propsShiftY;
    if (shift < 0 && shifted > 0) {
      const int k = std::min(step, int(shifted));
      MoveBy(horizontal ? k : 0, horizontal ? 0 : k, z);
      shifted = uint8_t(shifted - k);
      return;
    }
    int cw = 0, ch = 0;
    if (shift <= 0 || !ViewQueries().clientSize || !ViewQueries().clientSize(m_pSynth, &cw, &ch)) return;
    int l, t, pw, ph;
    GetRect(l, t, pw, ph, z);
    const float d = horizontal ? float(l + pw) - vx - float(cw) : float(t + ph) - vy - float(ch);
    if (d <= 0) return;
    const int k = int(std::floor(d / z + 1));
    const int pos = horizontal ? GetGridX() : GetGridY();
    if (pos - k <= 0) return;
    MoveBy(horizontal ? -k : 0, horizontal ? 0 : -k, z);
    shifted = uint8_t(std::min(255, shifted + k));
  };
  auto apply = [&](int w, int h, bool horizontal) {
    int l0, t0, pw0, ph0;
    GetRect(l0, t0, pw0, ph0, z);
    store(w, h);
    moveForPanel(horizontal);
    int l1, t1, pw1, ph1;
    GetRect(l1, t1, pw1, ph1, z);
    const int left = std::min(l0, l1) - grow - int(vx), top = std::min(t0, t1) - grow - int(vy);
    const int right = std::max(l0 + pw0, l1 + pw1) + grow - int(vx);
    const int bottom = std::max(t0 + ph0, t1 + ph1) + grow - int(vy);
    if (m_pSynth->m_pView) {
      m_pSynth->m_pView->RedrawItemRect(left, top, right, bottom);
      m_pSynth->m_pView->UpdateNow();
    }
  };

  // The symbol starts from the size on screen.
  store(w0, h0);
  int w = w0, h = h0;
  while (w != w1) {
    w = w < w1 ? std::min(w + step, w1) : std::max(w - step, w1);
    apply(w, h, true);
  }
  while (h != h1) {
    h = h < h1 ? std::min(h + step, h1) : std::max(h - step, h1);
    apply(w, h, false);
  }
  RefreshPanelAndLayout();
}

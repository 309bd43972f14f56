// Drawing of symbols, pins and elements through the drawing layer.
#include "catalogue/symbol.h"

SymbRect CSymbArc::GetBounds() const {
  double p = m_penWidth / 2;
  return {m_x - p, m_y - p, m_width + 2 * p, m_height + 2 * p};
}
SymbRect CSymbEllipse::GetBounds() const {
  double p = m_penWidth / 2;
  return {m_x - p, m_y - p, m_width + 2 * p, m_height + 2 * p};
}
SymbRect CSymbLine::GetBounds() const {
  double p = m_penWidth / 2;
  double x0 = m_dx < 0 ? m_x + m_dx : m_x, y0 = m_dy < 0 ? m_y + m_dy : m_y;
  double w = m_dx < 0 ? -m_dx : m_dx, h = m_dy < 0 ? -m_dy : m_dy;
  return {x0 - p, y0 - p, w + 2 * p, h + 2 * p};
}

void CSymbArc::Draw(qv::Graphics&, float, float, float) const {}
void CSymbArc::DrawScaled(qv::Graphics&, double, double, double) const {}
void CSymbEllipse::Draw(qv::Graphics&, float, float, float) const {}
void CSymbEllipse::DrawScaled(qv::Graphics&, double, double, double) const {}
void CSymbEllipse::DrawShadow(qv::Graphics&, float, float, float) const {}
void CSymbFillEllipse::Draw(qv::Graphics&, float, float, float) const {}
void CSymbFillEllipse::DrawScaled(qv::Graphics&, double, double, double) const {}
void CSymbFillEllipse::DrawShadow(qv::Graphics&, float, float, float) const {}
void CSymbFillRect::Draw(qv::Graphics&, float, float, float) const {}
void CSymbFillRect::DrawScaled(qv::Graphics&, double, double, double) const {}
void CSymbFillRect::DrawShadow(qv::Graphics&, float, float, float) const {}
void CSymbLine::Draw(qv::Graphics&, float, float, float) const {}
void CSymbLine::DrawScaled(qv::Graphics&, double, double, double) const {}
void CSymbRoundRect::Draw(qv::Graphics&, float, float, float) const {}
void CSymbRoundRect::DrawScaled(qv::Graphics&, double, double, double) const {}
void CSymbRoundRect::DrawShadow(qv::Graphics&, float, float, float) const {}
void CSymbText::Draw(qv::Graphics&, float, float, float) const {}
void CSymbText::DrawScaled(qv::Graphics&, double, double, double) const {}
void CSymbText::DrawShadow(qv::Graphics&, float, float, float) const {}

void CSymbolConnector::Draw(qv::Graphics& g, float zoom, float x, float y) const {
  for (const auto& e : m_elements) e->Draw(g, zoom, x, y);
}
void CSymbolConnector::DrawScaled(qv::Graphics& g, double scale, double ox, double oy) const {
  for (const auto& e : m_elements) e->DrawScaled(g, scale, ox, oy);
}
void CSymbolConnector::DrawShadow(qv::Graphics& g, float zoom, float x, float y) const {
  for (const auto& e : m_elements) e->DrawShadow(g, zoom, x, y);
}

void CSymbPin::Draw(qv::Graphics& g, float zoom, float x, float y) const {
  if (m_pConnSymbol) m_pConnSymbol->Draw(g, zoom, x, y);
}
void CSymbPin::DrawShadow(qv::Graphics& g, float zoom, int x, int y) const {
  if (m_pConnSymbol) m_pConnSymbol->DrawShadow(g, zoom, static_cast<float>(x), static_cast<float>(y));
}

void CSymbol::Draw(qv::Graphics& g, float zoom, int x, int y, const std::string&) const {
  for (const auto& e : m_elements) e->Draw(g, zoom, static_cast<float>(x), static_cast<float>(y));
}
void CSymbol::DrawShadow(qv::Graphics& g, float zoom, int x, int y) const {
  for (const auto& e : m_elements)
    e->DrawShadow(g, zoom, static_cast<float>(x), static_cast<float>(y));
}
void CSymbol::DrawOutline(qv::Graphics&, float, int, int) const {}

int DrawConnectorTypeSymbol(qv::Graphics&, int, float, float, float, float);

/*
 * Builds up one component type's symbol and answers questions about it. Pins are made from the
 * library's templates, so InitSymbolLibrary must have created those before AddInput or AddOutput
 * can succeed. The other Add methods wrap their arguments in owned element objects and append them
 * in call order. The offset methods turn pin positions into the whole-square offsets that
 * CreateInputs and CreateOutputs pass to each new connector.
 */
#include "catalogue/symbol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "platform/msgbox.h"

uint32_t SymbColour::ToArgb() const {
  // Clamping before the shifts keeps an out-of-range component from spilling into its neighbour:
  // (255, 300, -5, 16) gives 0xFFFF0010.
  auto c = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

const char* SymbolFormName(SymbolForm f) {
  switch (f) {
    case SymbolForm::StandardBox: return "standard box";
    case SymbolForm::Drawn: return "drawn symbol";
    case SymbolForm::Operator: return "operator box";
    case SymbolForm::NamedConverter: return "named converter box";
    case SymbolForm::ModuleOutput: return "module output box";
    case SymbolForm::ModuleInput: return "module input box";
    case SymbolForm::Converter: return "converter box";
    case SymbolForm::ValueBox: return "value box";
    case SymbolForm::Unset: break;
  }
  return "";
}

// Defined here, where CSymbPlacement is a complete type, as deleting the unique_ptrs in
// m_placements requires.
CSymbol::~CSymbol() = default;

bool CSymbol::HasTag(const std::string& tag) const {
  return std::find(m_tags.begin(), m_tags.end(), tag) != m_tags.end();
}

std::string CSymbol::GetCategory() const {
  if (m_tags.empty()) return std::string();
  const std::string& t = m_tags.back();
  // Only the last tag is examined and only ASCII capitals count, so a tag added after the category
  // hides it.
  if (t.empty() || t[0] < 'A' || t[0] > 'Z') return std::string();
  return t;
}

namespace {

// Appends a pin of the template's type and connector symbol at (x, y).
template <typename Pin>
Pin* AppendPin(std::vector<std::unique_ptr<Pin>>& pins, const Pin& tmpl, float x, float y,
               const std::string& help) {
  // Label and accepted types are not taken from the template; they start empty.
  auto pin = std::make_unique<Pin>();
  pin->m_dataType = tmpl.m_dataType;
  pin->m_pConnSymbol = tmpl.m_pConnSymbol;
  pin->m_x = x;
  pin->m_y = y;
  pin->m_help = help;
  pins.push_back(std::move(pin));
  // The pin lives on the heap, so this pointer stays valid when later pins make the vector grow.
  return pins.back().get();
}

}  // namespace

void CSymbol::SetArea(float x, float y, float w, float h) {
  m_areaX = x;
  m_areaY = y;
  m_areaW = w;
  m_areaH = h;
}

// Call order fixes the pin's index. On failure nothing is appended, so the following pins move
// down by one index. The message names the symbol by m_typeId, which has to be set beforehand to
// be of use.
CSymbInput* CSymbol::AddInput(int dataType, float x, float y, const std::string& help) {
  const CSymbInput* tmpl = GetInputPinTemplate(dataType);
  if (!tmpl) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Error trying to find input symbol %d for symbol %d", dataType,
                  static_cast<int>(m_typeId));
    qv::MessageBox(buf, "Quorvane", qv::MB_OK);
    return nullptr;
  }
  return AppendPin(m_inputs, *tmpl, x, y, help);
}

CSymbOutput* CSymbol::AddOutput(int dataType, float x, float y, const std::string& help) {
  const CSymbOutput* tmpl = GetOutputPinTemplate(dataType);
  if (!tmpl) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Symbol %d: output symbol %d not found",
                  static_cast<int>(m_typeId), dataType);
    qv::MessageBox(buf, "Quorvane", qv::MB_OK);
    return nullptr;
  }
  return AppendPin(m_outputs, *tmpl, x, y, help);
}

bool CSymbol::HasConnectorOfType(int tableIndex) const {
  for (const auto& p : m_inputs)
    if (p->m_pConnSymbol && p->m_pConnSymbol->GetTableIndex() == tableIndex) return true;
  // Asking for 5 therefore tests inputs against 5 and outputs against 6.
  int outIndex = tableIndex == 5 ? kPolyOutputTableIndex : tableIndex;
  for (const auto& p : m_outputs)
    if (p->m_pConnSymbol && p->m_pConnSymbol->GetTableIndex() == outIndex) return true;
  return false;
}

void CSymbol::AddRoundRect(float x, float y, float w, float h, const CQFloat& colour) {
  m_elements.push_back(std::make_unique<CSymbRoundRect>(x, y, w, h, SymbColour(colour)));
}

void CSymbol::AddRoundRect(float x, float y, float w, float h, int a, int r, int g, int b) {
  m_elements.push_back(std::make_unique<CSymbRoundRect>(x, y, w, h, SymbColour(a, r, g, b)));
}

// dx and dy are lengths, not an end point: (1, 2, 3, 0) draws from (1, 2) to (4, 2).
void CSymbol::AddLine(float x, float y, float dx, float dy, const CQFloat& colour, float penWidth) {
  m_elements.push_back(std::make_unique<CSymbLine>(x, y, dx, dy, penWidth, SymbColour(colour)));
}

// x and y give the top left corner of the enclosing square, not the centre: diameter 2 at (1, 1)
// is centred on (2, 2).
void CSymbol::AddFillEllipse(float x, float y, float diameter, const CQFloat& colour, int flag) {
  m_elements.push_back(
      std::make_unique<CSymbFillEllipse>(x, y, diameter, diameter, SymbColour(colour), flag));
}

void CSymbol::AddFillRect(float x, float y, float w, float h, const CQFloat& colour, int flag) {
  m_elements.push_back(std::make_unique<CSymbFillRect>(x, y, w, h, SymbColour(colour), flag));
}

void CSymbol::AddText(const std::string& text, const std::string& font, float size,
                      const CQFloat& rect, const CQFloat& background, const CQFloat& textColour,
                      bool roundedRight, bool centred) {
  // The rectangle keeps its fractions, while both colours are truncated to integers.
  m_elements.push_back(std::make_unique<CSymbText>(text, font, size, rect[0], rect[1], rect[2],
                                                   rect[3], SymbColour(background),
                                                   SymbColour(textColour), roundedRight, centred));
}

void CSymbol::AddEditArea(float x, float y, float w, float h) {
  auto a = std::make_unique<CNamedArea>();
  // Each value is truncated separately, so x 1.5 with width 3.8 becomes 1 and 3, and the right
  // edge moves from 5.3 to 4.
  a->m_x = static_cast<int>(x);
  a->m_y = static_cast<int>(y);
  a->m_width = static_cast<int>(w);
  a->m_height = static_cast<int>(h);
  a->m_value = 255.0f;
  a->m_name = "editArea";
  m_namedAreas.push_back(std::move(a));
}

// The match is exact, and the first area added wins when names repeat. The symbol keeps ownership
// of the result.
CNamedArea* CSymbol::FindNamedArea(const std::string& name) const {
  for (const auto& a : m_namedAreas)
    if (a->m_name == name) return a.get();
  return nullptr;
}

// The index is not checked here, unlike in GetInput, so i must be below GetInputCount. The shift
// is added before truncation: a pin at -0.5 with dx 1 gives 0.
void CSymbol::GetInputOffset(int i, int dx, int dy, int16_t& ox, int16_t& oy) const {
  const CSymbInput* p = m_inputs[i].get();
  ox = static_cast<int16_t>(std::trunc(p->m_x + dx));
  oy = static_cast<int16_t>(std::trunc(p->m_y + dy));
}

// Here the pin is truncated before the shift, so -0.5 with dx 1 gives 1. The sum must fit 0 to
// 255, as 260 would come back as 4.
void CSymbol::GetOutputOffset(int i, int dx, int dy, uint8_t& ox, uint8_t& oy) const {
  const CSymbOutput* p = m_outputs[i].get();
  ox = static_cast<uint8_t>(static_cast<int>(std::trunc(p->m_x)) + dx);
  oy = static_cast<uint8_t>(static_cast<int>(std::trunc(p->m_y)) + dy);
}

void CSymbol::AddPlacement(std::unique_ptr<CSymbPlacement> p) { m_placements.push_back(std::move(p)); }
// Replaces and frees any earlier title; passing null removes it.
void CSymbol::SetTitle(std::unique_ptr<CSymbText> t) { m_pTitle = std::move(t); }

void CSymbol::AddArc(float x, float y, float w, float h, float start, float sweep, const CQFloat& colour,
                     float penWidth) {
  // The constructor takes the angles first, unlike this method, and a mix-up would still compile
  // because all of them are numbers.
  m_elements.push_back(std::make_unique<CSymbArc>(start, sweep, x, y, w, h, penWidth, SymbColour(colour)));
}

void CSymbol::AddEllipse(float x, float y, float w, float h, const CQFloat& colour, float penWidth,
                         const std::string& dashStyle) {
  // The dash style is stored unchecked; an unknown word only shows up as a solid line when drawn.
  m_elements.push_back(
      std::make_unique<CSymbEllipse>(x, y, w, h, penWidth, SymbColour(colour), 1, 0, dashStyle));
}

/*
 * Composes the symbols of catalogue components from areas, pins and drawn shapes. Some functions
 * add a box, pins or labels to a symbol the caller already has; the others create a whole symbol
 * through one shared helper and return it. Output-side pins and labels are placed from the
 * symbol's area width, so the area must be set before they are added. Shapes are added from back
 * to front.
 */
#include "catalogue/builders.h"

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"

namespace {

// CQFloat serves two purposes here: as a colour it is alpha, red, green, blue, and as a text
// rectangle it is x, y, width, height.
const CQFloat kWhiteQ(255, 255, 255, 255);
const CQFloat kBlackQ(255, 0, 0, 0);

CSymbol* NewSymbol(int typeId, const std::string& name, SymbolForm form) {
  auto* s = new CSymbol(&TheSymbolLibrary());
  s->SetTypeId(typeId);
  s->SetName(name);
  s->SetForm(form);
  return s;
}

// Box colour of the module border boxes; false for types without a box.
bool BorderBoxColour(int dataType, CQFloat& c) {
  switch (dataType) {
    case ConnType::String: case ConnType::Float: case ConnType::Int: case ConnType::Trigger:
      c = CQFloat(255, 0, 96, 0); return true;
    case ConnType::Midi: c = CQFloat(255, 96, 0, 0); return true;
    case ConnType::Poly: c = CQFloat(255, 96, 96, 96); return true;
    case ConnType::Mono: c = CQFloat(255, 64, 64, 128); return true;
    case ConnType::View: case ConnType::Area: case ConnType::Colour: case ConnType::Bitmap:
    case ConnType::Pointer:
      c = CQFloat(255, 96, 96, 0); return true;
    case ConnType::Template: case ConnType::Bus:
      c = CQFloat(255, 64, 64, 64); return true;
    // The symbol then gets neither box nor name text, but its builder still adds the pin.
    default: return false;
  }
}

void AddBorderBox(CSymbol* s, const std::string& name, int dataType) {
  CQFloat c;
  if (!BorderBoxColour(dataType, c)) return;
  s->AddFillRect(0, 0, 7, 2, c, 1);
  s->AddText(name, "Arial", 1.2f, CQFloat(0.2f, 0.2f, 6, 1.6f), c, kWhiteQ, true, true);
}

}  // namespace

// Call this before adding output pins, which find the right edge as area width - 2, that is w. The
// area is one square wider than the box on each side. Two rows give a height of 7, with pins at y
// 3 and 5.
void AddStandardBox(int rows, CSymbol* s, float w, const std::string& title) {
  s->SetName(title);
  // A form the caller has already chosen is kept.
  if (s->GetForm() == SymbolForm::Unset) s->SetForm(SymbolForm::StandardBox);
  float h = 2.0f * rows + 3;
  s->SetArea(-1, 0, w + 2, h);
  s->m_textOffsetY = -1.7;
  s->AddRoundRect(0, 0, w, h, CQFloat(255, 96, 96, 96));
  s->AddRoundRect(0, 0, w, 1.5f, kWhiteQ);
  s->AddText(title, "Arial", 0.8f, CQFloat(0.5f, 0, w - 1, 1.5f), kWhiteQ, kBlackQ, true, true);
}

// The label is 1.6 high and starts 0.8 above the pin, so it is centred on it: for i = 1 the pin is
// at y 5 and the label runs from 4.2 to 5.8. The text is both drawn and stored on the pin.
CSymbInput* AddInputPin(CSymbol* s, int i, int dataType, float labelWidth, const std::string& label,
                        const std::string& help) {
  CSymbInput* pin = s->AddInput(dataType, 0, 2.0f * i + 3, help);
  if (!label.empty()) {
    s->AddText(label, "Arial", 0.8f, CQFloat(0.7f, 2.0f * i + 2.2f, labelWidth, 1.6f),
               CQFloat(255, 128, 128, 128), kWhiteQ, true, true);
    if (pin) pin->m_label = label;
  }
  return pin;
}

// Returns nullptr for data type 0, where just the half-transparent label is drawn. In a box of w
// 10 the area width is 12, so the pin is at x 10 and a label of width 3 runs from 6.3 to 9.3,
// ending 0.7 inside the edge.
CSymbOutput* AddOutputPin(CSymbol* s, int i, int dataType, float labelWidth,
                          const std::string& label, const std::string& help) {
  float alpha = dataType != 0 ? 255.0f : 128.0f;
  CSymbOutput* pin = nullptr;
  float aw = static_cast<float>(s->GetAreaWidth());
  if (dataType != 0) pin = s->AddOutput(dataType, aw - 2, 2.0f * i + 3, help);
  if (labelWidth > 0 && !label.empty()) {
    s->AddText(label, "Arial", 0.8f,
               CQFloat(aw - 2 - 0.7f - labelWidth, 2.0f * i + 2.2f, labelWidth, 1.6f),
               CQFloat(alpha, 128, 128, 128), CQFloat(alpha, 255, 255, 255), false, true);
    if (pin) pin->m_label = label;
  }
  return pin;
}

// The height covers the rows and the 0.4 gaps between them: 3 rows give 4.8 + 0.8 = 5.6, ending
// level with a single label on the third row. A width that is not above zero draws nothing.
void AddPinLabelBlock(CSymbol* s, int i, float width, const std::string& text, bool inputSide,
                      int rows, bool centred) {
  if (!(width > 0)) return;
  float x = inputSide ? 0.0f : static_cast<float>(s->GetAreaWidth()) - 2 - width;
  s->AddText(text, "Arial", 0.8f,
             CQFloat(x, 2.0f * i + 2.2f, width, 1.6f * rows + 0.4f * (rows - 1)),
             CQFloat(128, 128, 128, 128), CQFloat(128, 255, 255, 255), inputSide, centred);
}

// The symbol carries an output pin, on the right edge of its box. The area therefore starts at x
// 0, while the module output has its pin on the left and starts at -1.
CSymbol* BuildModuleInputSymbol(int typeId, const std::string& name, int dataType) {
  CSymbol* s = NewSymbol(typeId, name, SymbolForm::ModuleInput);
  s->SetArea(0, 0, 8, 2);
  s->m_textOffsetY = -2;
  AddBorderBox(s, name, dataType);
  s->AddOutput(dataType, 7, 1, "");
  return s;
}

CSymbol* BuildModuleOutputSymbol(int typeId, const std::string& name, int dataType) {
  CSymbol* s = NewSymbol(typeId, name, SymbolForm::ModuleOutput);
  s->SetArea(-1, 0, 8, 2);
  s->m_textOffsetY = -2;
  AddBorderBox(s, name, dataType);
  s->AddInput(dataType, 0, 1, "");
  return s;
}

// The disc is centred on (2, 2), level with the output and midway between the inputs, and the
// glyphs are drawn around that point. The operator name must match exactly, including case; other
// names are drawn as text.
CSymbol* BuildOperatorSymbol(int typeId, const CQFloat& disc, const CQFloat& glyph,
                             const std::string& op, int inType, int outType) {
  // The operator builder leaves the name to the caller.
  CSymbol* s = NewSymbol(typeId, "", SymbolForm::Operator);
  s->SetArea(-1, 0, 6, 4);
  s->AddInput(inType, 0, 1, "");
  s->AddInput(inType, 0, 3, "");
  s->AddOutput(outType, 4, 2, "");
  s->AddFillEllipse(1, 1, 2, disc, 1);
  // The third and fourth arguments are the extent from the start point, not an end point: (1.6, 2,
  // 0.8, 0) runs from x 1.6 to 2.4.
  auto line = [&](float x, float y, float dx, float dy, float w) { s->AddLine(x, y, dx, dy, glyph, w); };
  if (op == "Add") {
    line(1.6f, 2, 0.8f, 0, 0.2f);
    line(2, 1.6f, 0, 0.8f, 0.2f);
  } else if (op == "Sub") {
    line(1.6f, 2, 0.8f, 0, 0.2f);
  } else if (op == "Div") {
    line(1.6f, 2.4f, 0.8f, -0.8f, 0.2f);
  } else if (op == "Mult") {
    line(1.6f, 1.6f, 0.8f, 0.8f, 0.2f);
    line(1.6f, 2.4f, 0.8f, -0.8f, 0.2f);
  } else if (op == "Mod") {
    line(1.6f, 2.4f, 0.8f, -0.8f, 0.2f);
    s->AddFillEllipse(1.5f, 1.5f, 0.3f, glyph, 1);
    s->AddFillEllipse(2.2f, 2.2f, 0.3f, glyph, 1);
  } else if (op == "<") {
    line(1.8f, 2, 0.4f, -0.3f, 0.1f);
    line(1.8f, 2, 0.4f, 0.3f, 0.1f);
  } else if (op == "<<") {
    line(1.6f, 2, 0.4f, -0.3f, 0.1f);
    line(2, 2, 0.4f, -0.3f, 0.1f);
    line(1.6f, 2, 0.4f, 0.3f, 0.1f);
    line(2, 2, 0.4f, 0.3f, 0.1f);
  } else if (op == "<=") {
    line(1.8f, 2, 0.4f, -0.3f, 0.1f);
    line(1.8f, 2, 0.4f, 0.3f, 0.1f);
    // Repeats the lower stroke 0.25 further down as the "or equal" mark; ">=" does the same in
    // mirror image.
    line(1.75f, 2.25f, 0.4f, 0.3f, 0.1f);
  } else if (op == ">") {
    line(1.8f, 1.7f, 0.4f, 0.3f, 0.1f);
    line(1.8f, 2.3f, 0.4f, -0.3f, 0.1f);
  } else if (op == ">>") {
    line(1.6f, 1.7f, 0.4f, 0.3f, 0.1f);
    line(2, 1.7f, 0.4f, 0.3f, 0.1f);
    line(1.6f, 2.3f, 0.4f, -0.3f, 0.1f);
    line(2, 2.3f, 0.4f, -0.3f, 0.1f);
  } else if (op == ">=") {
    line(1.8f, 1.7f, 0.4f, 0.3f, 0.1f);
    line(1.8f, 2.3f, 0.4f, -0.3f, 0.1f);
    line(1.85f, 2.55f, 0.4f, -0.3f, 0.1f);
  } else if (op == "Or") {
    line(1.8f, 1.6f, 0, 0.8f, 0.2f);
    line(2.2f, 1.6f, 0, 0.8f, 0.2f);
  } else if (op == "Xor") {
    // The ring is a glyph-coloured disc with a smaller one in the disc colour on top, leaving a
    // rim 0.2 wide. The order matters, and the plus must follow both.
    s->AddFillEllipse(1.4f, 1.4f, 1.2f, glyph, 1);
    s->AddFillEllipse(1.6f, 1.6f, 0.8f, disc, 1);
    line(1.6f, 2, 0.8f, 0, 0.2f);
    line(2, 1.6f, 0, 0.8f, 0.2f);
  } else if (op == "BitOr") {
    line(2, 1.6f, 0, 0.8f, 0.2f);
  } else {
    s->AddText(op, "Arial", 1, CQFloat(1.5f, 1.4f, 1.2f, 1.2f), disc, glyph, true, true);
  }
  return s;
}

CSymbol* BuildNamedConverterSymbol(int typeId, const CQFloat& box, const CQFloat& text,
                                   const std::string& name, int inType, int outType) {
  CSymbol* s = NewSymbol(typeId, name, SymbolForm::NamedConverter);
  s->SetArea(-1, 0, 7, 4);
  s->AddInput(inType, 0, 2, "");
  s->AddOutput(outType, 5, 2, "");
  s->AddFillRect(0, 1, 5, 1.6f, box, 1);
  // The text background has alpha 0, so the box colour shows behind the name.
  s->AddText(name, "Arial", 0.8f, CQFloat(0, 1.25f, 5, 1), CQFloat(0, 0, 0, 0), text, true, true);
  return s;
}

CSymbol* BuildConverterSymbol(int typeId, int inType, int outType, const std::string& name) {
  CSymbol* s = NewSymbol(typeId, name, SymbolForm::Converter);
  s->SetArea(-1, 0, 6, 2);
  s->AddInput(inType, 0, 1, "");
  s->AddOutput(outType, 4, 1, "");
  // Drawn without its name. The box runs from y 0.4 to 1.6, so both pins at y 1 meet its middle.
  s->AddRoundRect(0, 0.4f, 4, 1.2f, CQFloat(255, 96, 96, 96));
  return s;
}

CSymbol* BuildValueBoxSymbol(int typeId, const std::string& name, int inType, int outType) {
  // The width depends on the exact name "Boolean", and the output pin, frame and edit field all
  // follow from it.
  float w = name == "Boolean" ? 10.0f : 14.0f;
  CSymbol* s = NewSymbol(typeId, name, SymbolForm::ValueBox);
  s->SetArea(-1, -1, w, 4);
  s->SetTextOffset(1, -2);
  s->AddInput(inType, 0, 1, "");
  s->AddOutput(outType, w - 2, 1, "");
  // The frame colour is chosen by type id, not by pin type. An id not listed here gets no frame,
  // only the white field.
  switch (typeId) {
    case 11: case 29: case 88: case 406:
      s->AddFillRect(0, -0.4f, w - 2, 2.8f, CQFloat(255, 0, 96, 0), 1);
      break;
    case 117: case 118: case 119:
      s->AddFillRect(0, -0.4f, w - 2, 2.8f, CQFloat(255, 96, 0, 0), 1);
      break;
    default:
      break;
  }
  // Added after the frame so that it covers the middle: at w 14 the frame spans x 0 to 12 and the
  // field 1 to 11. The edit area has the same rectangle and must change with it.
  s->AddFillRect(1, 0, w - 4, 2, kWhiteQ, 1);
  s->AddEditArea(1, 0, w - 4, 2);
  return s;
}

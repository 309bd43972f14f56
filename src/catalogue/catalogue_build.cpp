// Interpreter of the catalogue tables and the three build steps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>
#include <sstream>

#include "catalogue/builders.h"
#include "catalogue/catalogue.h"
#include "catalogue/entrytable.h"
#include "platform/runmode.h"

namespace catalogue {
namespace {

// Disc and glyph colours of operator boxes, by the operands' data type.
void OperatorColours(int type, CQFloat& disc, CQFloat& glyph) {
  switch (type) {
    case ConnType::Stream: case ConnType::StreamBoolean: case ConnType::Poly:
      disc = CQFloat(255, 255, 255, 255), glyph = CQFloat(255, 0, 0, 128);
      break;
    case ConnType::Mono: case ConnType::MonoBoolean:
      disc = CQFloat(255, 64, 64, 128), glyph = CQFloat(255, 255, 255, 255);
      break;
    case ConnType::Area: case ConnType::View: case ConnType::Colour:
      disc = CQFloat(255, 96, 96, 0), glyph = CQFloat(255, 255, 255, 255);
      break;
    default:
      disc = CQFloat(255, 0, 96, 0), glyph = CQFloat(255, 255, 255, 255);
      break;
  }
}

// Box and text colours of named converter boxes, by the input's data type.
void ConverterColours(int type, CQFloat& box, CQFloat& text) {
  text = CQFloat(255, 255, 255, 255);
  switch (type) {
    case ConnType::Poly: box = CQFloat(255, 96, 96, 96); break;
    case ConnType::Mono: box = CQFloat(255, 64, 64, 128); break;
    case ConnType::Area: case ConnType::View: case ConnType::Colour:
      box = CQFloat(255, 96, 96, 0);
      break;
    default: box = CQFloat(255, 0, 96, 0); break;
  }
}

float LabelWidthFor(const PinSpec& p) {
  if (p.labelWidth >= 0) return p.labelWidth;
  // Wide enough for the label's text at the label font size.
  size_t n = p.label.size();
  if (n <= 2) return 2.0f;
  if (n <= 5) return 4.0f;
  return std::min(8.0f, std::ceil(n * 0.55f + 1.2f));
}

// Advance widths of Arial's printable ASCII characters, in thousandths of an em.
constexpr short kArialWidths[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // space to /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 to ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ to O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // P to _
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // ` to o
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};       // p to ~

// The width of a pin label's or title's text in grid squares (Arial at the 0.8 point a square
// of both, with the layout's margins).
float LabelTextWidth(const std::string& text) {
  long sum = 0;
  for (unsigned char c : text) sum += c >= 32 && c < 127 ? kArialWidths[c - 32] : 556;
  // Small zooms round the glyphs up: a twentieth more, and the layout's margins.
  return float(sum) / 1000.0f * 0.8f * 4.0f / 3.0f * 1.05f + 0.6f;
}

// Standard boxes whose width is fixed as it is (a row's labels that would overlap there are
// narrowed to share it, not widened).
bool KeepsItsWidth(int id) {
  static const int fixed[] = {13,  16,  18,  27,  28,  120, 140, 150, 152, 161, 180, 189, 206, 210, 211,  243,  336,
                              340, 365, 366, 427, 428, 453, 467, 469, 486, 500, 526, 581, 584, 586, 596, 604, 1005, 1019};
  return std::find(std::begin(fixed), std::end(fixed), id) != std::end(fixed);
}

// The label width of each pin (in the order of the pins) and the inner width of a standard
// box. The box holds its title on one line. The two labels of a row stand apart, each wide enough for its text: where the widths
// of the table would overlap, a label of the default width takes its text's width, and a box
// still too narrow grows to hold the row (a box whose width is fixed narrows the labels
// instead, in proportion).
std::vector<float> LabelWidths(const EntrySpec& e, float* boxWidth) {
  constexpr float kMargins = 1.4f, kGap = 0.2f;  // 0.7 beside each pin; between the two labels
  std::vector<float> widths;
  std::vector<int> rows;
  int nextIn = 0, nextOut = 0;
  for (const PinSpec& p : e.pins) {
    int& next = p.output ? nextOut : nextIn;
    const int row = p.direct ? -1 : (p.row >= 0 ? p.row : next);
    next = p.direct ? next + 1 : row + 1;
    // A label of the default width holds its text (up to 8 squares, the widest default).
    const float text = std::ceil(LabelTextWidth(p.label) * 10) / 10;
    widths.push_back(p.labelWidth < 0 && !p.label.empty() && text <= 8 ? std::max(LabelWidthFor(p), text)
                                                                       : LabelWidthFor(p));
    rows.push_back(p.label.empty() || (p.output && widths.back() <= 0) ? -1 : row);
  }
  *boxWidth = e.form.width;
  if (e.form.form != SymbolForm::StandardBox) return widths;
  // The title strip holds its title on one line (half a square beside it on each side).
  const float title = LabelTextWidth(e.form.title ? e.form.title : e.name) + 1.0f;
  if (title > *boxWidth && !KeepsItsWidth(e.id)) *boxWidth = std::ceil(title);
  for (size_t i = 0; i < e.pins.size(); ++i) {
    if (rows[i] < 0 || e.pins[i].output) continue;
    size_t j = 0;
    while (j < e.pins.size() && !(rows[j] == rows[i] && e.pins[j].output)) ++j;
    if (j == e.pins.size() || widths[i] + widths[j] + kMargins + kGap <= *boxWidth) continue;
    for (size_t k : {i, j})
      if (e.pins[k].labelWidth < 0) widths[k] = std::min(widths[k], std::ceil(LabelTextWidth(e.pins[k].label) * 10) / 10);
    const float need = widths[i] + widths[j] + kMargins + kGap;
    if (need <= *boxWidth) continue;
    if (!KeepsItsWidth(e.id)) {
      *boxWidth = std::ceil(need);
    } else {
      const float scale = (*boxWidth - kMargins - kGap) / (widths[i] + widths[j]);
      for (size_t k : {i, j})
        if (e.pins[k].labelWidth < 0) widths[k] = std::floor(widths[k] * scale * 10) / 10;
    }
  }
  return widths;
}

void AddTags(CSymbol* s, const char* tags) {
  std::istringstream in(tags ? tags : "");
  std::string word;
  while (in >> word) s->AddTag(word);
}

void AddPins(CSymbol* s, const EntrySpec& e, const std::vector<float>& widths) {
  size_t k = 0;
  int nextIn = 0, nextOut = 0;
  for (const PinSpec& p : e.pins) {
    const float labelWidth = widths[k++];
    int& next = p.output ? nextOut : nextIn;
    if (p.direct) {
      CSymbPin* pin = p.output ? static_cast<CSymbPin*>(s->AddOutput(p.type, p.x, p.y, p.help))
                               : static_cast<CSymbPin*>(s->AddInput(p.type, p.x, p.y, p.help));
      if (pin) pin->m_label = p.label;
      ++next;
      continue;
    }
    int row = p.row >= 0 ? p.row : next;
    next = row + 1;
    if (p.output)
      AddOutputPin(s, row, p.type, labelWidth, p.label, p.help);
    else
      AddInputPin(s, row, p.type, labelWidth, p.label, p.help);
  }
}

// In the partner-host running mode some host entries differ: other categories, and the
// time-signature and position entries show the host's own terms.
void ApplyPartnerHostMode(CSymbolLibrary& lib) {
  struct Recat {
    int id;
    const char* category;
  };
  const Recat recats[] = {{180, "External"}, {189, "Preset"}, {190, "Preset"}, {191, "Preset"},
                          {409, "Preset"},   {536, "Preset"}, {453, "External"}, {470, "External"},
                          {474, "External"}, {471, "External"}, {475, "External"}, {472, "External"},
                          {476, "External"}};
  for (const Recat& r : recats) {
    CSymbol* s = lib.m_catalogue[r.id];
    if (s && !s->m_tags.empty()) s->m_tags.back() = r.category;
  }
  const std::vector<EntrySpec> rebuilt = {
      {467, "PPQPos", "low External", Box(2, 6),
       {Out(T::Stream, "", "PPQ position as Stream"), Out(T::Float, "", "PPQ position as Float")}},
      {469, "TimeSig", "low External", Box(2, 6),
       {Out(T::Stream, "Bar", "Number of beats per bar"), Out(T::Stream, "Beat", "Number of steps per beat")}},
      {495, "TimeSig", "low External", Box(3, 6),
       {Out(T::Float, "Bar", "Number of beats per bar"), Out(T::Float, "Beat", "Number of steps per beat"),
        Out(T::Int, "PPQ", "Number of pulses per quarter")}},
  };
  for (const EntrySpec& e : rebuilt) BuildEntry(lib, e);
}

}  // namespace

void BuildEntry(CSymbolLibrary& lib, const EntrySpec& e) {
  const FormSpec& f = e.form;
  float boxWidth = f.width;
  const std::vector<float> labelWidths = LabelWidths(e, &boxWidth);
  CSymbol* s = nullptr;
  switch (f.form) {
    case SymbolForm::ModuleInput:
      s = BuildModuleInputSymbol(e.id, e.name, f.outType);
      break;
    case SymbolForm::ModuleOutput:
      s = BuildModuleOutputSymbol(e.id, e.name, f.inType);
      break;
    case SymbolForm::Operator: {
      CQFloat disc, glyph;
      OperatorColours(f.inType, disc, glyph);
      s = BuildOperatorSymbol(e.id, disc, glyph, e.name, f.inType, f.outType);
      s->SetName(e.name);
      break;
    }
    case SymbolForm::NamedConverter: {
      CQFloat box, text;
      ConverterColours(f.inType, box, text);
      s = BuildNamedConverterSymbol(e.id, box, text, e.name, f.inType, f.outType);
      break;
    }
    case SymbolForm::Converter:
      s = BuildConverterSymbol(e.id, f.inType, f.outType, e.name);
      break;
    case SymbolForm::ValueBox:
      s = BuildValueBoxSymbol(e.id, e.name, f.inType, f.outType);
      break;
    case SymbolForm::StandardBox:
    case SymbolForm::Unset:
      s = new CSymbol(&lib);
      s->SetTypeId(e.id);
      s->SetForm(SymbolForm::StandardBox);
      AddStandardBox(f.rows, s, boxWidth, f.title ? f.title : e.name);
      if (f.title) s->SetName(e.name);
      break;
    case SymbolForm::Drawn:
      s = new CSymbol(&lib);
      s->SetTypeId(e.id);
      s->SetName(e.name);
      s->SetForm(SymbolForm::Drawn);
      if (f.draw) f.draw(s);
      break;
  }
  AddPins(s, e, labelWidths);
  for (const LabelBlockSpec& b : e.blocks)
    AddPinLabelBlock(s, b.row, b.width, b.text, b.inputSide, b.rows, b.centred);
  if (e.after) e.after(s);
  AddTags(s, e.tags);
  lib.Store(s);
}

bool IsAwaitingPins(int id) {
  const auto& v = EntriesAwaitingPins();
  return std::binary_search(v.begin(), v.end(), id);
}

std::vector<const EntrySpec*> AllEntrySpecs() {
  std::vector<const EntrySpec*> all;
  for (const auto* table : {&Entries1To140(), &Entries141To445(), &Entries446To1030()})
    for (const EntrySpec& e : *table) all.push_back(&e);
  return all;
}

}  // namespace catalogue

void BuildCatalogueStep1(CSymbolLibrary& lib) {
  for (auto& s : lib.m_catalogue) {
    delete s;
    s = nullptr;
  }
  for (const auto& e : catalogue::Entries1To140()) catalogue::BuildEntry(lib, e);
  BuildCatalogueStep2(lib);
  BuildCatalogueStep3(lib);
}

void BuildCatalogueStep2(CSymbolLibrary& lib) {
  for (const auto& e : catalogue::Entries141To445()) catalogue::BuildEntry(lib, e);
}

void BuildCatalogueStep3(CSymbolLibrary& lib) {
  for (const auto& e : catalogue::Entries446To1030()) catalogue::BuildEntry(lib, e);
  if (RunningModeFlags::partnerHost) catalogue::ApplyPartnerHostMode(lib);
  // The two retired module ids stay empty; the factory makes modules for them.
  delete lib.m_catalogue[542];
  lib.m_catalogue[542] = nullptr;
  delete lib.m_catalogue[543];
  lib.m_catalogue[543] = nullptr;
  lib.m_typeCount = kCatalogueSlots;
}

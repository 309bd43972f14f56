// Interpreter of the catalogue tables and the three build steps.
#include <algorithm>
#include <cmath>
#include <cstring>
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

void AddTags(CSymbol* s, const char* tags) {
  std::istringstream in(tags ? tags : "");
  std::string word;
  while (in >> word) s->AddTag(word);
}

void AddPins(CSymbol* s, const EntrySpec& e) {
  int nextIn = 0, nextOut = 0;
  for (const PinSpec& p : e.pins) {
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
      AddOutputPin(s, row, p.type, LabelWidthFor(p), p.label, p.help);
    else
      AddInputPin(s, row, p.type, LabelWidthFor(p), p.label, p.help);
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
      AddStandardBox(f.rows, s, f.width, f.title ? f.title : e.name);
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
  AddPins(s, e);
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

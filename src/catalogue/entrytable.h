// The catalogue content as data: one EntrySpec per component type id, interpreted by
// BuildEntry. The tables live beside this header, one file per id range.
#pragma once
#include <string>
#include <vector>

#include "catalogue/conntype.h"
#include "catalogue/symbol.h"

class CSymbolLibrary;

namespace catalogue {

// Short names for the connector data types used in the tables.
namespace T {
using namespace ConnType;
}

using DrawFn = void (*)(CSymbol*);

// How the symbol is made.
struct FormSpec {
  SymbolForm form = SymbolForm::StandardBox;
  int rows = 0;       // standard box
  float width = 0;    // standard box: inner width
  int inType = 0;     // builder forms
  int outType = 0;
  DrawFn draw = nullptr;  // drawn symbols: area and elements
  const char* title = nullptr;  // standard box: a drawn title other than the name
};

// The title strip of the stream boxes that paint their own body, pins and routing lines (the
// selectors, the multiplexer, the matrix): a body in the symbol would cover them.
void DrawTitledBox(CSymbol* s, const char* title);

inline FormSpec Box(int rows, float width) { return {SymbolForm::StandardBox, rows, width, 0, 0, nullptr}; }
// A standard box whose title strip shows a sign in place of the entry's name.
inline FormSpec TitledBox(int rows, float width, const char* title) {
  return {SymbolForm::StandardBox, rows, width, 0, 0, nullptr, title};
}
inline FormSpec Drawn(DrawFn fn) { return {SymbolForm::Drawn, 0, 0, 0, 0, fn}; }
inline FormSpec Op(int in, int out) { return {SymbolForm::Operator, 0, 0, in, out, nullptr}; }
inline FormSpec NConv(int in, int out) { return {SymbolForm::NamedConverter, 0, 0, in, out, nullptr}; }
inline FormSpec Conv(int in, int out) { return {SymbolForm::Converter, 0, 0, in, out, nullptr}; }
inline FormSpec Value(int in, int out) { return {SymbolForm::ValueBox, 0, 0, in, out, nullptr}; }
inline FormSpec ModIn(int type) { return {SymbolForm::ModuleInput, 0, 0, 0, type, nullptr}; }
inline FormSpec ModOut(int type) { return {SymbolForm::ModuleOutput, 0, 0, type, 0, nullptr}; }

// One pin. By default a pin takes the next row of its side of a standard box (or of a drawn
// symbol's rows) with a label; `direct` pins are added at (x, y) without a label.
struct PinSpec {
  bool output = false;
  int type = 0;
  std::string label;
  std::string help;
  float labelWidth = -1;  // -1: by the label's length
  int row = -1;           // -1: the next row of its side
  bool direct = false;
  float x = 0, y = 0;
};

inline PinSpec In(int type, std::string label = "", std::string help = "") {
  return {false, type, std::move(label), std::move(help)};
}
inline PinSpec Out(int type, std::string label = "", std::string help = "") {
  return {true, type, std::move(label), std::move(help)};
}
// A pin added at an explicit grid position (no label).
inline PinSpec InAt(int type, float x, float y, std::string help = "") {
  PinSpec p{false, type, "", std::move(help)};
  p.direct = true, p.x = x, p.y = y;
  return p;
}
inline PinSpec OutAt(int type, float x, float y, std::string help = "") {
  PinSpec p{true, type, "", std::move(help)};
  p.direct = true, p.x = x, p.y = y;
  return p;
}
// A pin on a given row.
inline PinSpec AtRow(int row, PinSpec p) {
  p.row = row;
  return p;
}
// A pin with a given label width.
inline PinSpec Wide(float labelWidth, PinSpec p) {
  p.labelWidth = labelWidth;
  return p;
}

// A label over several rows without a pin.
struct LabelBlockSpec {
  int row;
  float width;
  const char* text;
  bool inputSide;
  int rows;
  bool centred;
};

struct EntrySpec {
  int id;
  const char* name;
  const char* tags;  // stage word, level word, category, separated by blanks
  FormSpec form;
  std::vector<PinSpec> pins = {};
  std::vector<LabelBlockSpec> blocks = {};
  DrawFn after = nullptr;  // changes made after the pins (extra pins, geometry)
};

// Builds one entry and stores it in the library.
void BuildEntry(CSymbolLibrary& lib, const EntrySpec& e);

// The tables, by id range.
const std::vector<EntrySpec>& Entries1To140();
const std::vector<EntrySpec>& Entries141To445();
const std::vector<EntrySpec>& Entries446To1030();

// Ids whose entries still wait for their pins (and for some, their symbol's exact form):
// they come with the component that the entry describes.
const std::vector<int>& EntriesAwaitingPins();
bool IsAwaitingPins(int id);

// Every entry row of all ranges, in id order.
std::vector<const EntrySpec*> AllEntrySpecs();

}  // namespace catalogue

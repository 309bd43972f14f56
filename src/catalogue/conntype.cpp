/*
 * Answers lookups in two constant tables: type names by name-table index, and module border
 * components by connector type id. The two keys differ for ids above 5, so an id must be converted
 * with ConnTypeToTableIndex before its name is fetched. Nothing is modified, and a failed lookup
 * yields 0 or an empty string.
 */
#include "catalogue/conntype.h"

#include <cstring>

namespace {

const char* const kNames[kConnTypeNameCount] = {
    "",          "String",     "Float",       "Int",          "Midi",        "Poly",
    "Poly",      "Mono",       "View",        "Area",         "Trigger",     "Graph",
    "Code",      "Mouse",      "Colour",      "Pen",          "Boolean",     "Bitmap",
    "Font",      "StringFormat", "Pointer",   "Template",     "Bus",         "Frame",
    "FloatArray", "IntArray",  "PolyBoolean", "PolyInt",      "Preset",      "Mono4",
    "PointArray", "Rule",      "MonoBoolean", "BitmapArray",  "StringArray", "MonoInt",
    "Mem",       "MemArray",   "MemStereo",   "MemMono",      "Stream",      "DataBase",
    "RecordSet", "Voices",     "ColourMatrix", "StreamBoolean", "StreamDouble", "PolyDouble",
    "MonoDouble", "Mono4Double", "Float",     "Boolean",
};

// Keyed by type id, not table index: Mono is 6 here but 7 in kNames.
const ModuleBorderTypes kBorder[] = {
    {ConnType::String, 2, 4},     {ConnType::Float, 3, 5},      {ConnType::Int, 91, 92},
    {ConnType::Midi, 73, 74},     {ConnType::Poly, 23, 24},     {ConnType::Mono, 75, 76},
    {ConnType::View, 60, 61},     {ConnType::Area, 82, 83},     {ConnType::Trigger, 112, 113},
    {ConnType::Colour, 80, 81},   {ConnType::Bitmap, 114, 115}, {ConnType::Pointer, 122, 123},
    {ConnType::Template, 138, 139}, {ConnType::Bus, 135, 136},
};

}  // namespace

const char* const* ConnTypeNameTable() { return kNames; }

std::span<const ModuleBorderTypes> ModuleBorderTable() { return kBorder; }

// Repeated names resolve to their first entry: "Float" gives 2, never 50, and "Poly" gives 5,
// never 6.
int FindConnTypeByName(const std::string& name) {
  for (int i = 0; i < kConnTypeNameCount; ++i)
    if (name == kNames[i]) return i;
  return 0;
}

std::string GetConnTypeName(int tableIndex) {
  if (tableIndex < 0 || tableIndex >= kConnTypeNameCount) return std::string();
  return kNames[tableIndex];
}

// Mono (6) gives 75; Graph (10) has no row and gives 0, which IsModuleBorderConnType relies on.
int ModuleInputTypeForConnType(int id) {
  for (const auto& b : kBorder)
    if (b.connType == id) return b.input;
  return 0;
}

int ModuleOutputTypeForConnType(int id) {
  for (const auto& b : kBorder)
    if (b.connType == id) return b.output;
  return 0;
}

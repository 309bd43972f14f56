// Connector data types: the ids stored in schematics, their name table and the type sets.
// Ids run from 0 (no type) to 50. The name table has 52 entries; every id above 5 sits one
// place further on, and table index 6 is the second "Poly" used by output pins of type Poly.
#pragma once
#include <span>
#include <string>

// Named connector data type ids.
namespace ConnType {
enum : int {
  None = 0,
  String = 1,
  Float = 2,
  Int = 3,
  Midi = 4,
  Poly = 5,
  Mono = 6,
  View = 7,
  Area = 8,
  Trigger = 9,
  Graph = 10,
  Code = 11,
  Mouse = 12,
  Colour = 13,
  Pen = 14,
  Boolean = 15,
  Bitmap = 16,
  Font = 17,
  StringFormat = 18,
  Pointer = 19,
  Template = 20,
  Bus = 21,
  Frame = 22,
  FloatArray = 23,
  IntArray = 24,
  PolyBoolean = 25,
  PolyInt = 26,
  Preset = 27,
  Mono4 = 28,
  PointArray = 29,
  Rule = 30,
  MonoBoolean = 31,
  BitmapArray = 32,
  StringArray = 33,
  MonoInt = 34,
  Mem = 35,
  MemArray = 36,
  MemStereo = 37,
  MemMono = 38,
  Stream = 39,
  DataBase = 40,
  RecordSet = 41,
  Voices = 42,
  ColourMatrix = 43,
  StreamBoolean = 44,
  StreamDouble = 45,
  PolyDouble = 46,
  MonoDouble = 47,
  Mono4Double = 48,
  FadedFloat = 49,    // named "Float", a type of its own drawn as a faded pin
  FadedBoolean = 50,  // named "Boolean", likewise
};
}  // namespace ConnType

// Highest connector data type id, and the length of the name table.
constexpr int kConnTypeMaxId = 50;
constexpr int kConnTypeNameCount = 52;
// Table index of the output "Poly" entry.
constexpr int kPolyOutputTableIndex = 6;

// id + 1 when id is above 5, else id.
constexpr int ConnTypeToTableIndex(int id) { return id > 5 ? id + 1 : id; }
// index - 1 when index is above 5, else index (index 6 gives Poly).
constexpr int ConnTypeFromTableIndex(int index) { return index > 5 ? index - 1 : index; }
// Table index a pin's connector symbol has: as ConnTypeToTableIndex, except that an output
// of type Poly uses the output "Poly" entry.
constexpr int ConnTypePinTableIndex(int id, bool output) {
  return (output && id == ConnType::Poly) ? kPolyOutputTableIndex : ConnTypeToTableIndex(id);
}

// Table index of the first entry equal to name (byte for byte), 0 when none is.
int FindConnTypeByName(const std::string& name);
// The text at a table index; empty for an index outside 0..51 (indexes come from files).
std::string GetConnTypeName(int tableIndex);
// The name of a type id (through its table index); empty for an unknown id.
inline std::string GetConnTypeNameOfId(int id) {
  return (id < 0 || id > kConnTypeMaxId) ? std::string() : GetConnTypeName(ConnTypeToTableIndex(id));
}
// The static name table (kConnTypeNameCount entries).
const char* const* ConnTypeNameTable();

// Type sets.
// Poly, Mono, PolyBoolean, PolyInt, Mono4, MonoBoolean, Stream, StreamBoolean: the types that
// take part in stream compilation. The double-precision types are not in the set.
constexpr bool IsStreamConnType(int id) {
  return id == ConnType::Poly || id == ConnType::Mono || id == ConnType::PolyBoolean ||
         id == ConnType::PolyInt || id == ConnType::Mono4 || id == ConnType::MonoBoolean ||
         id == ConnType::Stream || id == ConnType::StreamBoolean;
}
// The connectors a section collection walks: the stream types and Frame (a voice may reach
// its Poly to Mono only through frame streams).
constexpr bool IsSectionConnType(int id) { return IsStreamConnType(id) || id == ConnType::Frame; }
// Stream and StreamBoolean: connectors that adopt the concrete type of their link partner.
constexpr bool IsGenericConnType(int id) {
  return id == ConnType::Stream || id == ConnType::StreamBoolean;
}
// The module border components per connector data type id: the type ids of the component
// on the input side and on the output side of a module.
struct ModuleBorderTypes {
  int connType, input, output;
};
std::span<const ModuleBorderTypes> ModuleBorderTable();
// Component type id of the module-input border component carrying this data type (0: none).
int ModuleInputTypeForConnType(int id);
// Component type id of the module-output border component carrying this data type (0: none).
int ModuleOutputTypeForConnType(int id);
// The fourteen types that cross a module border through border components.
inline bool IsModuleBorderConnType(int id) { return ModuleInputTypeForConnType(id) != 0; }

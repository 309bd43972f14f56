/*
 * Keeps the one shared set of catalogue tables: component symbols by type id, connector symbols by
 * table index, and pin templates by data type and direction. InitSymbolLibrary fills them in
 * dependency order, the getters lend pointers that the library still owns, and FreeSymbolLibrary
 * deletes everything. Getters answer null for an index outside the table or an empty slot.
 */
#include <cstdint>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"

// Slots must start null because Store and FreeSymbolLibrary delete whatever a slot holds.
CSymbolLibrary::CSymbolLibrary() {
  for (auto& s : m_catalogue) s = nullptr;
  for (auto& s : m_connSymbols) s = nullptr;
  for (auto& s : m_inputTemplates) s = nullptr;
  for (auto& s : m_outputTemplates) s = nullptr;
}

CSymbolLibrary::~CSymbolLibrary() { FreeSymbolLibrary(); }

// Takes ownership of the symbol: an id outside 1 to kCatalogueSlots - 1 gets it deleted at once,
// and an id already in use deletes the earlier entry, ending pointers to it.
void CSymbolLibrary::Store(CSymbol* symbol) {
  if (!symbol) return;
  int id = symbol->GetTypeId();
  if (id <= 0 || id >= kCatalogueSlots) {
    delete symbol;
    return;
  }
  delete m_catalogue[id];
  m_catalogue[id] = symbol;
}

CSymbolLibrary& TheSymbolLibrary() {
  static CSymbolLibrary lib;
  return lib;
}

namespace {

void BuildPinTemplates(CSymbolLibrary& lib) {
  for (int t = 1; t <= kConnTypeMaxId; ++t) {
    auto* in = new CSymbInput();
    in->m_dataType = t;
    // The connector symbol is shared, not owned, and is looked up by direction because Poly has
    // index 5 as input and 6 as output.
    in->m_pConnSymbol = lib.m_connSymbols[ConnTypePinTableIndex(t, false)];
    lib.m_inputTemplates[t] = in;
    auto* out = new CSymbOutput();
    out->m_dataType = t;
    out->m_pConnSymbol = lib.m_connSymbols[ConnTypePinTableIndex(t, true)];
    lib.m_outputTemplates[t] = out;
  }
}

}  // namespace

void InitSymbolLibrary() {
  CSymbolLibrary& lib = TheSymbolLibrary();
  // A nonzero count marks the library as built; FreeSymbolLibrary resets it so that a later call
  // can build again.
  if (lib.m_typeCount != 0) return;
  for (auto& s : lib.m_catalogue) s = nullptr;
  for (auto& s : lib.m_connSymbols) s = nullptr;
  for (auto& s : lib.m_inputTemplates) s = nullptr;
  for (auto& s : lib.m_outputTemplates) s = nullptr;
  // Connector symbols come first because the templates copy their pointers; templates precede the
  // catalogue because AddInput and AddOutput copy from them.
  BuildConnectorSymbols(lib);
  BuildPinTemplates(lib);
  BuildCatalogueStep1(lib);
}

void FreeSymbolLibrary() {
  CSymbolLibrary& lib = TheSymbolLibrary();
  for (auto& s : lib.m_catalogue) { delete s; s = nullptr; }
  for (auto& s : lib.m_connSymbols) { delete s; s = nullptr; }
  for (auto& s : lib.m_inputTemplates) { delete s; s = nullptr; }
  for (auto& s : lib.m_outputTemplates) { delete s; s = nullptr; }
  lib.m_typeCount = 0;
}

int GetTypeCount() { return TheSymbolLibrary().m_typeCount; }

CSymbol* const* SymbolCatalogue() { return TheSymbolLibrary().m_catalogue; }

CSymbol* GetTypeSymbol(int typeId) {
  // The id is a 16-bit signed number (read from files): outside the table there is no entry.
  int id = static_cast<int16_t>(typeId);
  // The cast has already wrapped the id: 65537 looks up slot 1, while 65535 has become -1 and
  // yields null.
  if (id < 0 || id >= kCatalogueSlots) return nullptr;
  return TheSymbolLibrary().m_catalogue[id];
}

CSymbolConnector* GetConnectorSymbol(int tableIndex) {
  if (tableIndex < 0 || tableIndex >= kConnSymbolSlots) return nullptr;
  return TheSymbolLibrary().m_connSymbols[tableIndex];
}

const CSymbInput* GetInputPinTemplate(int dataType) {
  // Type 0 passes this test but finds null, since BuildPinTemplates starts at 1.
  if (dataType < 0 || dataType >= kPinTemplateSlots) return nullptr;
  return TheSymbolLibrary().m_inputTemplates[dataType];
}

const CSymbOutput* GetOutputPinTemplate(int dataType) {
  if (dataType < 0 || dataType >= kPinTemplateSlots) return nullptr;
  return TheSymbolLibrary().m_outputTemplates[dataType];
}

CSymbol* GetModuleInputSymbol(int tableIndex) {
  // The input for Poly is asked with index 5; index 6 (the output "Poly") has none.
  if (tableIndex == kPolyOutputTableIndex) return nullptr;
  int t = ModuleInputTypeForConnType(ConnTypeFromTableIndex(tableIndex));
  if (tableIndex < 0 || tableIndex >= kConnTypeNameCount || t == 0) return nullptr;
  return GetTypeSymbol(t);
}

CSymbol* GetModuleOutputSymbol(int tableIndex) {
  // The output for Poly is asked with index 6; index 5 has none.
  if (tableIndex == ConnType::Poly) return nullptr;
  int t = ModuleOutputTypeForConnType(ConnTypeFromTableIndex(tableIndex));
  if (tableIndex < 0 || tableIndex >= kConnTypeNameCount || t == 0) return nullptr;
  return GetTypeSymbol(t);
}

// The symbol library: the catalogue of component symbols by type id (SymbolCatalogue), the
// connector-type symbols by name-table index and the pin templates every pin is copied from.
// Built once at start-up (InitSymbolLibrary), read-only until FreeSymbolLibrary.
#pragma once
#include <string>

#include "catalogue/symbol.h"

namespace qv {
class Graphics;
}

// Slots of the catalogue and of the other tables.
constexpr int kCatalogueSlots = 1200;
constexpr int kConnSymbolSlots = 100;
constexpr int kPinTemplateSlots = 100;

// The process-wide library object.
class CSymbolLibrary {
 public:
  CSymbolLibrary();
  ~CSymbolLibrary();
  CSymbolLibrary(const CSymbolLibrary&) = delete;
  CSymbolLibrary& operator=(const CSymbolLibrary&) = delete;

  CSymbol* m_catalogue[kCatalogueSlots];           // SymbolCatalogue
  CSymbolConnector* m_connSymbols[kConnSymbolSlots];
  CSymbInput* m_inputTemplates[kPinTemplateSlots];
  CSymbOutput* m_outputTemplates[kPinTemplateSlots];
  int m_typeCount = 0;

  // Store a catalogue entry in the slot of its type id (the slot takes ownership).
  void Store(CSymbol* symbol);
};

CSymbolLibrary& TheSymbolLibrary();

// Builds everything once; a second call does nothing.
void InitSymbolLibrary();
// Deletes every table and sets the type count to 0.
void FreeSymbolLibrary();
// The number of valid type ids: 0 before the library is built, 1200 afterwards.
int GetTypeCount();
// The catalogue entry of a type id (taken as a 16-bit signed number); null for an id outside
// 0..1199 or an empty slot.
CSymbol* GetTypeSymbol(int typeId);
// The catalogue table itself: kCatalogueSlots entries indexed by type id.
CSymbol* const* SymbolCatalogue();
// The connector-type symbol of a name-table index; null outside the table.
CSymbolConnector* GetConnectorSymbol(int tableIndex);
// The pin templates of a connector data type id; null where there is none (0, unknown).
const CSymbInput* GetInputPinTemplate(int dataType);
const CSymbOutput* GetOutputPinTemplate(int dataType);
// The catalogue entry of the module input / output border component for the type at a
// name-table index (Poly: input asked with 5, output with 6); null where there is none.
CSymbol* GetModuleInputSymbol(int tableIndex);
CSymbol* GetModuleOutputSymbol(int tableIndex);
// Draws the connector symbol of a table index into a rectangle in pixels: scale half the
// smaller side, centred. 0 when a symbol was found, else the name-table length (52).
int DrawConnectorTypeSymbol(qv::Graphics& g, int tableIndex, float x, float y, float w, float h);

// The three build steps of the catalogue content (ids 1-140, 141-445, 446-1030); step 1
// clears the catalogue and runs steps 2 and 3 at its end, which set the type count.
void BuildCatalogueStep1(CSymbolLibrary& lib);
void BuildCatalogueStep2(CSymbolLibrary& lib);
void BuildCatalogueStep3(CSymbolLibrary& lib);
// Builds the 51 connector-type symbols into the library's table.
void BuildConnectorSymbols(CSymbolLibrary& lib);

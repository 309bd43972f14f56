#include "catalogue/catalogue.h"

void BuildConnectorSymbols(CSymbolLibrary& lib) {
  for (int i = 1; i <= 51; ++i) lib.m_connSymbols[i] = new CSymbolConnector(i);
}

void BuildCatalogueStep1(CSymbolLibrary& lib) {
  for (auto& s : lib.m_catalogue) {
    delete s;
    s = nullptr;
  }
  BuildCatalogueStep2(lib);
  BuildCatalogueStep3(lib);
}
void BuildCatalogueStep2(CSymbolLibrary&) {}
void BuildCatalogueStep3(CSymbolLibrary& lib) { lib.m_typeCount = kCatalogueSlots; }

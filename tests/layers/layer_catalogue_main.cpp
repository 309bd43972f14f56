// Links the catalogue and the platform only: the catalogue builds without the core.
#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/symbol.h"

int main() {
  InitSymbolLibrary();
  const int count = GetTypeCount();
  const bool ok = count > 0 && GetTypeSymbol(59) != nullptr;
  std::printf("catalogue layer: %d types\n", count);
  FreeSymbolLibrary();
  return ok ? 0 : 1;
}

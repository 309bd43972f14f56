// Links the modules and the layers below them, without any component family: the module
// class and the module connectors register.
#include <cstdio>
#include <cstring>

#include "catalogue/catalogue.h"
#include "core/factory.h"
#include "core/synth.h"

int main() {
  InitSymbolLibrary();
  bool ok = false;
  {
    CSynth engine;
    const char* module = RegisteredClassName(1);
    const char* input = RegisteredClassName(2);
    ok = module && std::strcmp(module, "CInstCustom") == 0 && input && std::strcmp(input, "CInstAllIn") == 0;
    std::printf("modules layer: 1 -> %s, 2 -> %s\n", module ? module : "(none)", input ? input : "(none)");
  }
  FreeSymbolLibrary();
  return ok ? 0 : 1;
}

// Links the core and the layers below it, without the modules: an engine runs and the
// core's own component classes register; the module class is absent.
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
    const char* timer = RegisteredClassName(327);
    ok = timer && std::strcmp(timer, "CInstCustomTimer") == 0 && RegisteredClassName(1) == nullptr;
    std::printf("core layer: 327 -> %s, 1 -> %s\n", timer ? timer : "(none)",
                RegisteredClassName(1) ? RegisteredClassName(1) : "(none)");
  }
  FreeSymbolLibrary();
  return ok ? 0 : 1;
}

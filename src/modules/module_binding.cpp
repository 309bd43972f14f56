// Binds the factory and the module subsystem to each other: a module asks the factory for
// every component type it does not make itself, and the factory reaches the module class for
// the module ids (1, and 542 and 543 as plain modules) and the owning module for the module
// connector ids.
#include "core/factory.h"
#include "modules/borders.h"
#include "modules/instcustom.h"

namespace {

struct ModuleBinding {
  ModuleBinding() {
    SetComponentFactory(&CreateInstanceByType);
    SetModuleFactory([](CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y) -> CInst* {
      return new CInstCustom(engine, parent, symbol, x, y);
    });
    ModuleConnectorFactory f;
    f.CreateModuleInput = [](CInstCustom* owner, int type, CSymbol* symbol, int x, int y) -> CInst* {
      return owner->CreateModuleInput(type, symbol, x, y);
    };
    f.CreateModuleOutput = [](CInstCustom* owner, int type, CSymbol* symbol, int x, int y) -> CInst* {
      return owner->CreateModuleOutput(type, symbol, x, y);
    };
    SetModuleConnectorFactory(f);
  }
};
const ModuleBinding binding;

}  // namespace

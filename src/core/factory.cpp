/*
 * Keeps two tables of component makers indexed by type id, one per factory kind, and turns a type
 * id into a new component object. Registrars fill the tables during static initialisation; a
 * refused registration leaves a line in the problem list and the program goes on. Creation cuts
 * the id to 16 bits, tests its range, resolves aliases, connector ids and modules, and then uses
 * the table slot. Modules and their connectors come from installed hooks, so these must be set
 * before such ids are asked for.
 */
#include "core/factory.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/synth.h"

namespace {

// A non-null className marks the slot as taken; create and post are read when a component is made.
struct Entry {
  const char* className = nullptr;
  ComponentCreateFn create = nullptr;
  PostCreateFn post = nullptr;
};

struct Registry {
  Entry main[kCatalogueSlots];
  Entry device[kCatalogueSlots];
  std::vector<std::string> problems;
  ModuleConnectorFactory modules;
  ComponentCreateFn moduleCreate = nullptr;
};

// Built on the first call, because registrars in other source files may run before this file's own
// statics are initialised.
Registry& Reg() {
  static Registry r;
  return r;
}

// The component a registered entry makes (none without a maker), after the entry's
// post-creation step.
CInst* CreateFromEntry(const Entry& e, int id, CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x,
                       int y) {
  // An empty slot ends here, which lets CreateInstanceByType go on to the device table.
  if (!e.create) return nullptr;
  CInst* c = e.create(engine, parent, symbol, x, y);
  if (c && e.post) e.post(c, id);
  return c;
}

// The engine's reference for a single-instance type id; null for other ids.
CInst** SingleRef(CSynth* engine, int typeId) {
  // Answers the address of the engine's field, not its value, so that reading, setting and
  // clearing share one mapping.
  if (!engine) return nullptr;
  switch (typeId) {
    case 6: return &engine->m_pXMidiIn;
    case 9: return &engine->m_pXLeftOut;
    case 10: return &engine->m_pXRightOut;
    default: return nullptr;
  }
}

// Function-local so that registrars running during static initialisation can read it.
const std::vector<int>& DeviceIds() {
  static const std::vector<int> kIds = {
    564, 565, 566, 567, 568, 569, 570, 571, 574, 575, 576, 577, 578, 579, 580, 581,
    582, 586, 594, 595, 596, 597, 598, 599, 600, 601, 602, 603, 604, 645, 648, 649,
    650, 653, 657, 660, 661, 1005, 1013, 1014, 1024, 1025, 1026, 1027, 1028, 1029, 1030};
  return kIds;
}

// Creation is bounded by GetTypeCount(), registration by kCatalogueSlots. Indexing the tables
// after this test relies on the former not exceeding the latter.
bool InRange(int typeId) { return typeId >= 1 && typeId < GetTypeCount(); }

}  // namespace

ComponentRegistrar::ComponentRegistrar(const char* className, std::initializer_list<int> ids,
                                       ComponentCreateFn create, PostCreateFn post, FactoryKind kind) {
  Registry& r = Reg();
  // Ids are handled one by one: a refused id is noted and skipped, and the rest of the list still
  // registers.
  for (int id : ids) {
    if (id < 1 || id >= kCatalogueSlots) {
      r.problems.push_back(std::string(className) + ": type id " + std::to_string(id) + " out of range");
      continue;
    }
    bool isDevice = std::find(DeviceIds().begin(), DeviceIds().end(), id) != DeviceIds().end();
    // The kind must agree with the device list, so no id fills a slot in both tables: 564 is
    // refused as Main, 59 as Device.
    if ((kind == FactoryKind::Device) != isDevice) {
      r.problems.push_back(std::string(className) + ": type id " + std::to_string(id) +
                           (isDevice ? " belongs to the device factory" : " is not a device type"));
      continue;
    }
    Entry& e = kind == FactoryKind::Main ? r.main[id] : r.device[id];
    // The first registration keeps the slot; a later one is reported with both class names.
    if (e.className) {
      r.problems.push_back(std::string(className) + ": type id " + std::to_string(id) +
                           " already registered by " + e.className);
      continue;
    }
    // Stores the pointer, not a copy: the name must outlive the registry, as a string literal
    // does.
    e.className = className;
    e.create = create;
    e.post = post;
  }
}

void SetModuleConnectorFactory(const ModuleConnectorFactory& f) { Reg().modules = f; }

void SetModuleFactory(ComponentCreateFn create) { Reg().moduleCreate = create; }

namespace {
// The module's creation: a class registered for id 1, else the module subsystem's hook.
ComponentCreateFn ModuleCreator() {
  Registry& r = Reg();
  return r.main[1].create ? r.main[1].create : r.moduleCreate;
}
const char* ModuleClassName() {
  Registry& r = Reg();
  return r.main[1].className ? r.main[1].className : r.moduleCreate ? "CInstCustom" : nullptr;
}
}  // namespace

CInst* GetEngineSingleInstance(CSynth* engine, int typeId) {
  CInst** ref = SingleRef(engine, typeId);
  return ref ? *ref : nullptr;
}

void SetEngineSingleInstance(CSynth* engine, int typeId, CInst* component) {
  if (CInst** ref = SingleRef(engine, typeId)) *ref = component;
}

void ClearEngineSingleInstance(CSynth* engine, int typeId, CInst* component) {
  CInst** ref = SingleRef(engine, typeId);
  // The comparison keeps a late clear by one component from wiping a reference that already names
  // another.
  if (ref && (!component || *ref == component)) *ref = nullptr;
}

bool IsSingleInstanceType(int typeId) { return typeId == 6 || typeId == 9 || typeId == 10; }

// 0 doubles as "not a module input", so callers use the result directly as a condition.
int ModuleInputConnectorType(int typeId) {
  for (const ModuleBorderTypes& b : ModuleBorderTable())
    if (b.input == typeId) return b.connType;
  return 0;
}

int ModuleOutputConnectorType(int typeId) {
  for (const ModuleBorderTypes& b : ModuleBorderTable())
    if (b.output == typeId) return b.connType;
  return 0;
}

CInst* CreateBuiltInComponent(CInstCustom* owner, CSynth* engine, CInstCustom* parent, int typeId,
                              int x, int y) {
  // For example, 65595 becomes 59, while 65535 becomes -1 and fails the range test.
  int id = static_cast<int16_t>(typeId);  // type ids are 16-bit signed numbers
  if (!InRange(id)) return nullptr;
  // 542 and 543 may lack a symbol because they are built with that of type 1.
  if (!GetTypeSymbol(id) && id != 542 && id != 543) return nullptr;
  // Comes after the slot test, so 621 needs a symbol of its own, yet the object gets the symbol,
  // maker and post-creation id of 527.
  if (id == 621) id = 527;
  CSymbol* symbol = GetTypeSymbol(id);
  Registry& r = Reg();

  // Tested before the table, so a connector id goes to the owner's hook even if a class is
  // registered for it.
  if (int t = ModuleInputConnectorType(id)) {
    if (!owner || !r.modules.CreateModuleInput) return nullptr;
    return r.modules.CreateModuleInput(owner, t, symbol, x, y);
  }
  if (int t = ModuleOutputConnectorType(id)) {
    if (!owner || !r.modules.CreateModuleOutput) return nullptr;
    return r.modules.CreateModuleOutput(owner, t, symbol, x, y);
  }
  // Without an engine there is nothing to compare with, and the component is made.
  if (IsSingleInstanceType(id) && engine && GetEngineSingleInstance(engine, id)) return nullptr;
  if (id == 542 || id == 543) {
    // Retired module ids: plain modules bound to the module's own symbol.
    ComponentCreateFn create = ModuleCreator();
    return create ? create(engine, parent, GetTypeSymbol(1), x, y) : nullptr;
  }
  if (id == 1) {
    ComponentCreateFn create = ModuleCreator();
    return create ? create(engine, parent, symbol, x, y) : nullptr;
  }
  return CreateFromEntry(r.main[id], id, engine, parent, symbol, x, y);
}

CInst* CreateIOComponent(CInstCustom* owner, CSynth* engine, CInstCustom* parent, int typeId, int x,
                         int y) {
  int id = static_cast<int16_t>(typeId);  // type ids are 16-bit signed numbers
  if (!InRange(id)) return nullptr;
  CSymbol* symbol = GetTypeSymbol(id);
  return CreateFromEntry(Reg().device[id], id, engine, parent, symbol, x, y);
}

CInst* CreateInstanceByType(CInstCustom* owner, CSynth* engine, CInstCustom* parent, int typeId, int x,
                            int y) {
  int id = static_cast<int16_t>(typeId);  // type ids are 16-bit signed numbers
  if (!InRange(id)) return nullptr;
  // Null means refused as well as unregistered. Falling through is harmless for a refused second
  // 9: the registrar keeps 9 out of the device table, so the answer stays null.
  if (CInst* c = CreateBuiltInComponent(owner, engine, parent, id, x, y)) return c;
  return CreateIOComponent(owner, engine, parent, id, x, y);
}

// Follows the order of creation but tests neither symbol, owner nor engine, so a name here does
// not promise that creation succeeds.
const char* RegisteredClassName(int typeId) {
  if (typeId < 1 || typeId >= kCatalogueSlots) return nullptr;
  Registry& r = Reg();
  if (ModuleInputConnectorType(typeId)) return r.modules.CreateModuleInput ? "CInstAllIn" : nullptr;
  if (ModuleOutputConnectorType(typeId)) return r.modules.CreateModuleOutput ? "CInstAllOut" : nullptr;
  if (typeId == 621) return r.main[527].className;
  if (typeId == 1 || typeId == 542 || typeId == 543) return ModuleClassName();
  if (r.main[typeId].className) return r.main[typeId].className;
  return r.device[typeId].className;
}

bool IsTypeRegistered(int typeId) { return RegisteredClassName(typeId) != nullptr; }

// Reads the raw slots in ascending order; ids served through an alias or a hook do not appear on
// that account.
std::vector<int> RegisteredTypeIds(FactoryKind kind) {
  std::vector<int> ids;
  Registry& r = Reg();
  for (int i = 1; i < kCatalogueSlots; ++i)
    if ((kind == FactoryKind::Main ? r.main[i] : r.device[i]).className) ids.push_back(i);
  return ids;
}

const std::vector<std::string>& RegistrationProblems() { return Reg().problems; }

const std::vector<int>& DeviceComponentTypeIds() { return DeviceIds(); }

// The component factory: a new component object for a component type id.
//
//   CreateInstanceByType  range test, then the main factory, then the device factory.
//   CreateBuiltInComponent  range test, catalogue-slot test (542 and 543
//       pass), alias 621 -> 527, then by id: the module connector ids go to the owning module,
//       6/9/10 are refused while the engine holds one, 542/543 become modules of type 1, any
//       other registered id is constructed with its catalogue symbol and then given its
//       post-construction setting.
//   CreateIOComponent  the device, media and communication types.
//
// Component classes register themselves beside their own code, in their .cpp file:
//
//   static const ComponentRegistrar reg("CInstFloatAdd", {59}, &ConstructComponent<CInstFloatAdd>);
//
// or with QV_REGISTER_COMPONENT(CInstFloatAdd, 59). The libraries holding component classes
// are linked whole, so that every registrar runs. A class that needs a setting after
// construction (the code component's mode, the edit's variable flag) passes a PostCreateFn,
// which the factory calls with the new object and the type id.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

class CInst;
class CInstCustom;
class CSynth;
class CSymbol;

// Constructor contract: (engine, parent module, catalogue symbol of the id, grid x, grid y).
using ComponentCreateFn = CInst* (*)(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
// Setting applied right after construction, by type id.
using PostCreateFn = void (*)(CInst* component, int typeId);

template <class T>
CInst* ConstructComponent(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y) {
  return new T(engine, parent, symbol, x, y);
}

// Which factory builds an id.
enum class FactoryKind { Main, Device };

// Registers a class for a list of type ids. Runs during static initialisation.
class ComponentRegistrar {
 public:
  ComponentRegistrar(const char* className, std::initializer_list<int> ids, ComponentCreateFn create,
                     PostCreateFn post = nullptr, FactoryKind kind = FactoryKind::Main);
};

#define QV_REGISTER_COMPONENT(Class, ...)                                                  \
  static const ComponentRegistrar qv_component_registrar_##Class(#Class, {__VA_ARGS__}, \
                                                                &ConstructComponent<Class>)
#define QV_REGISTER_IO_COMPONENT(Class, ...)                                                  \
  static const ComponentRegistrar qv_io_component_registrar_##Class(                         \
      #Class, {__VA_ARGS__}, &ConstructComponent<Class>, nullptr, FactoryKind::Device)

// The module side, installed by the module subsystem: the owning module makes a module input
// or output component (with a new module connector of the data type) and answers it.
struct ModuleConnectorFactory {
  CInst* (*CreateModuleInput)(CInstCustom* owner, int dataType, CSymbol* symbol, int x, int y) = nullptr;
  CInst* (*CreateModuleOutput)(CInstCustom* owner, int dataType, CSymbol* symbol, int x, int y) = nullptr;
};
void SetModuleConnectorFactory(const ModuleConnectorFactory& f);
// The module class (type id 1, and the retired ids 542 and 543, which become modules bound to
// the symbol of id 1), installed by the module subsystem. A class registered for id 1 takes
// precedence.
void SetModuleFactory(ComponentCreateFn create);

// The engine's single-instance components: 6 "XMIDI In", 9 "XLeft Out", 10 "XRight Out"
// (the engine's m_pXMidiIn, m_pXLeftOut, m_pXRightOut). The components set their engine's
// reference when constructed or put back into their module and clear it when taken out or
// destroyed; the factory only reads it. Without an engine these do nothing.
CInst* GetEngineSingleInstance(CSynth* engine, int typeId);
void SetEngineSingleInstance(CSynth* engine, int typeId, CInst* component);
// Clears the reference when it still names `component` (null: clear in any case).
void ClearEngineSingleInstance(CSynth* engine, int typeId, CInst* component);
bool IsSingleInstanceType(int typeId);

// The module connector ids and the data type each carries (0 for other ids).
int ModuleInputConnectorType(int typeId);
int ModuleOutputConnectorType(int typeId);

// Factories. Every refusal is null, without a message.
CInst* CreateInstanceByType(CInstCustom* owner, CSynth* engine, CInstCustom* parent, int typeId, int x, int y);
CInst* CreateBuiltInComponent(CInstCustom* owner, CSynth* engine, CInstCustom* parent, int typeId, int x, int y);
CInst* CreateIOComponent(CInstCustom* owner, CSynth* engine, CInstCustom* parent, int typeId, int x, int y);

// Registration queries (tools and tests).
struct RegisteredClass {
  std::string className;
  FactoryKind kind;
};
// The class registered for an id, or null; module connector ids answer "CInstAllIn" or
// "CInstAllOut" once the module side is installed.
const char* RegisteredClassName(int typeId);
bool IsTypeRegistered(int typeId);
std::vector<int> RegisteredTypeIds(FactoryKind kind);
// Registrations that were refused: an id registered twice, an id out of range.
const std::vector<std::string>& RegistrationProblems();
// The device ids the device factory builds.
const std::vector<int>& DeviceComponentTypeIds();

// Built-in modules and pseudo connectors.
//
// Some component types are small schematics built into the program as "MODULE" blobs:
//   offset 0: u32 length n of the archive bytes; offset 4: u16 schematic file version;
//   offset 6: n archive bytes of one module record (a 16-bit type id 1, then the module's
//   own record as the module loader reads it).
// CInstCustomPrimitive is a module whose inside comes from such a blob and that otherwise
// draws, measures, saves, loads and duplicates itself like a plain component. A missing blob
// leaves it empty.
//
// CInstPsuedoInput / CInstPsuedoOutput are connectors owned by an inner component that
// present themselves as connectors of a wrapper component: links attach to the wrapper's
// position while values flow through the inner component. One pseudo connector sits in the
// connector arrays of both components; the wrapper owns it, so the inner component's slot
// must be cleared before either component is destroyed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "modules/instcustom.h"

// Ids of the built-in blobs.
enum BuiltInModuleId : int {
  kModuleEditControl = 184,
  kModuleColourControl = 185,
  kModulePushButton = 186,
  kModuleCheckBox = 187,
  kModuleDropList = 188,
  kModuleDezipper = 198,
};

// One entry of the built-in table: id, caption and the file version its record is written
// with; the bytes are registered when the module is authored (empty until then).
struct ModuleResourceInfo {
  int id;
  const char* caption;
  int fileVersion;
};
const std::vector<ModuleResourceInfo>& BuiltInModuleTable();

// Registers (replaces) the blob of an id; the bytes are copied.
void RegisterModuleResource(int id, const std::vector<uint8_t>& blob);
void UnregisterModuleResource(int id);
// The blob of an id, or null when the program holds none.
const std::vector<uint8_t>* FindModuleResource(int id);

// A blob split into its fields. False when the blob is shorter than its header or than
// the length it announces.
struct ModuleBlob {
  int fileVersion = 0;
  const uint8_t* record = nullptr;
  size_t length = 0;
};
bool ParseModuleBlob(const uint8_t* data, size_t size, ModuleBlob* out);
// Builds a blob from a module record (type id included) written with fileVersion.
std::vector<uint8_t> MakeModuleBlob(const std::vector<uint8_t>& record, int fileVersion);

// Reads the blob's module record into module with the module's own loader (the 16-bit type
// id first). False when the blob is malformed; archive errors propagate.
bool LoadModuleFromBlob(CInstCustom* module, const uint8_t* data, size_t size);

// A module built from the blob of a resource id for an engine: empty when the id is missing.
CInstCustom* CreateModuleFromResource(int resourceId, CSynth* synth);

class CInstCustomPrimitive : public CInstCustom {
 public:
  CInstCustomPrimitive(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y, int resourceId);
  ~CInstCustomPrimitive() override;

  // The plain component's behaviour, not the module's.
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  void LoadBin(qv::CArchive& ar, int fileVersion) override;
  void SaveBin(qv::CArchive& ar) override;
  CInst* Duplicate(CInstCustom* target) override;
  bool HasPanel() override { return false; }
  bool IsModule() override { return false; }
  void LayoutConnectors() override;

  int m_resourceId;
};

class CInstPsuedoInput : public CInstInput {
 public:
  CInstPsuedoInput(CInst* realOwner, CInst* presenter, int xOffset, int yOffset, int declaredType);
  ~CInstPsuedoInput() override;
  int GetX() override;
  int GetY() override;
  int GetOwnerX() override;
  int GetOwnerY() override;
  int GetXUnchecked() override;
  int GetYUnchecked() override;
  bool IsOwner(CInst* component) override;
  int GetOwnerListIndex() override;
  CInst* GetOwner() override;

  CInst* m_pPresenter = nullptr;
};

class CInstPsuedoOutput : public CInstOutput {
 public:
  CInstPsuedoOutput(CInst* realOwner, CInst* presenter, int xOffset, int yOffset, int declaredType);
  ~CInstPsuedoOutput() override;
  int GetX() override;
  int GetY() override;
  int GetOwnerX() override;
  int GetOwnerY() override;
  int GetXUnchecked() override;
  int GetYUnchecked() override;
  bool IsOwner(CInst* component) override;
  int GetOwnerListIndex() override;
  CInst* GetOwner() override;

  CInst* m_pPresenter = nullptr;
};

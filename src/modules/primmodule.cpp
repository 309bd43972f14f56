// Built-in module blobs, primitive modules and pseudo connectors.
#include "modules/primmodule.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "catalogue/catalogue.h"
#include "catalogue/symbol.h"
#include "core/synth.h"
#include "platform/archive.h"

// ------------------------------------------------------------------------------------------
// Blob table

const std::vector<ModuleResourceInfo>& BuiltInModuleTable() {
  // Built on the first call and kept for the life of the program, so callers may hold on to the
  // returned reference.
  static const std::vector<ModuleResourceInfo> table = {
      {kModuleEditControl, "EditControl", 94}, {kModuleColourControl, "ColourControl", 94},
      {kModulePushButton, "PushButton", 64},   {kModuleCheckBox, "CheckBox", 94},
      {kModuleDropList, "Drop List", 94},      {kModuleDezipper, "", 103},
  };
  return table;
}

namespace {
// A function-local static is constructed on first use, so registering blobs during static
// initialisation in another source file still finds a live mutex.
std::mutex& BlobMutex() {
  static std::mutex m;
  return m;
}
// Callers must hold BlobMutex. A map keeps its elements in place when other ids are added, which
// lets FindModuleResource return a pointer into it.
std::map<int, std::vector<uint8_t>>& Blobs() {
  static std::map<int, std::vector<uint8_t>> blobs;
  return blobs;
}
}  // namespace

// Registering an id again replaces its bytes, so nobody may still be reading the earlier blob at
// that moment.
void RegisterModuleResource(int id, const std::vector<uint8_t>& blob) {
  std::lock_guard<std::mutex> lock(BlobMutex());
  Blobs()[id] = blob;
}

// Destroys the stored bytes and ends the validity of pointers obtained for this id. An unknown id
// changes nothing.
void UnregisterModuleResource(int id) {
  std::lock_guard<std::mutex> lock(BlobMutex());
  Blobs().erase(id);
}

// The lock covers the lookup only. The caller reads the result unlocked, so the id must not be
// registered again or unregistered until that reading is done.
const std::vector<uint8_t>* FindModuleResource(int id) {
  std::lock_guard<std::mutex> lock(BlobMutex());
  auto it = Blobs().find(id);
  return it == Blobs().end() ? nullptr : &it->second;
}

// Expects a 4-byte record length, a 2-byte file version, then the record. On success out points
// into data without copying, so data must outlive it; a null out just checks the header.
bool ParseModuleBlob(const uint8_t* data, size_t size, ModuleBlob* out) {
  if (!data || size < 6) return false;
  uint32_t n;
  uint16_t version;
  std::memcpy(&n, data, 4);
  std::memcpy(&version, data + 4, 2);
  // Subtracting is sound because size is at least 6 here, and it avoids the overflow n + 6 could
  // have. With size 10 a length of 4 passes and 5 fails; surplus bytes after the record are
  // accepted.
  if (n > size - 6) return false;
  if (out) {
    out->fileVersion = version;
    out->record = data + 6;
    out->length = n;
  }
  return true;
}

// Writes the layout ParseModuleBlob reads: a 3-byte record gives 9 bytes. The version keeps its
// low 16 bits, so 65537 is stored as 1.
std::vector<uint8_t> MakeModuleBlob(const std::vector<uint8_t>& record, int fileVersion) {
  std::vector<uint8_t> blob(6 + record.size());
  uint32_t n = static_cast<uint32_t>(record.size());
  uint16_t v = static_cast<uint16_t>(fileVersion);
  std::memcpy(blob.data(), &n, 4);
  std::memcpy(blob.data() + 4, &v, 2);
  // An empty vector may return a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!record.empty()) std::memcpy(blob.data() + 6, record.data(), record.size());
  return blob;
}

// False means a null module or a rejected header, and the module is then untouched. True says
// nothing about how the record itself was read.
bool LoadModuleFromBlob(CInstCustom* module, const uint8_t* data, size_t size) {
  ModuleBlob blob;
  if (!module || !ParseModuleBlob(data, size, &blob)) return false;
  qv::CMemFile file(100000);
  file.Attach(const_cast<uint8_t*>(blob.record), blob.length, 0);
  qv::CArchive ar(&file, qv::CArchive::load);
  ar.m_nFileVersion = blob.fileVersion;
  int16_t typeId = 0;
  // Read only to move the archive past the type id, to where LoadBin starts.
  ar >> typeId;
  // The qualified call bypasses virtual dispatch. CInstCustomPrimitive overrides LoadBin with the
  // plain component version, which would otherwise run for primitives.
  module->CInstCustom::LoadBin(ar, blob.fileVersion);
  file.Detach();
  return true;
}

namespace {
// Loading a built-in module must not enter the engine's post-load collection.
class CollectingPause {
 public:
  explicit CollectingPause(CSynth* s) : m_s(s) {
    if (m_s) {
      m_saved = m_s->m_collecting;
      m_s->m_collecting = 0;
    }
  }
  // Restores the saved value rather than a fixed one, so pauses can nest, and does so on early
  // exits too.
  ~CollectingPause() {
    if (m_s) m_s->m_collecting = m_saved;
  }

 private:
  CSynth* m_s;
  uint8_t m_saved = 0;
};
}  // namespace

// The caller owns the result. An id without a blob still yields an initialised module, just with
// nothing loaded into it.
CInstCustom* CreateModuleFromResource(int resourceId, CSynth* synth) {
  std::unique_ptr<CInstCustom> module(new CInstCustom(synth, nullptr, GetModuleSymbol(), 0, 0));
  CollectingPause pause(synth);
  if (const std::vector<uint8_t>* blob = FindModuleResource(resourceId)) {
    LoadModuleFromBlob(module.get(), blob->data(), blob->size());
  }
  // A built-in module is never a synchronised copy; it is initialised while the engine's
  // post-load collection is paused.
  module->m_syncId = 0;
  module->Init();
  return module.release();
}

// ------------------------------------------------------------------------------------------
// CInstCustomPrimitive

CInstCustomPrimitive::CInstCustomPrimitive(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y,
                                           int resourceId)
    : CInstCustom(synth, parent, symbol, x, y), m_resourceId(resourceId) {
  CollectingPause pause(synth);
  if (const std::vector<uint8_t>* blob = FindModuleResource(resourceId)) {
    LoadModuleFromBlob(this, blob->data(), blob->size());
    // Set after loading so that the caller's position wins over anything the record left. Only the
    // low 8 bits are kept: 300 becomes 44.
    m_x = static_cast<uint8_t>(x);
    m_y = static_cast<uint8_t>(y);
    m_syncId = 0;
    CInstCustom::Init();
  }
}

CInstCustomPrimitive::~CInstCustomPrimitive() = default;

void CInstCustomPrimitive::Draw(qv::Graphics* g, float zoom, CInst* carrier, const float* clip) {
  CInst::Draw(g, zoom, carrier, clip);
}

void CInstCustomPrimitive::GetRect(int& left, int& top, int& width, int& height, float zoom) {
  CInst::GetRect(left, top, width, height, zoom);
}

// Loading and saving both use the plain component format and must stay paired. The inner module
// comes from the resource in the constructor.
void CInstCustomPrimitive::LoadBin(qv::CArchive& ar, int fileVersion) { CInst::LoadBin(ar, fileVersion); }

void CInstCustomPrimitive::SaveBin(qv::CArchive& ar) { CInst::SaveBin(ar); }

CInst* CInstCustomPrimitive::Duplicate(CInstCustom* target) { return CInst::Duplicate(target); }

// The base layout runs first, since the offsets set here must replace its own. Connectors sit two
// units apart starting at 3, giving 3, 5, 7; an empty slot still uses up its place.
void CInstCustomPrimitive::LayoutConnectors() {
  CInstCustom::LayoutConnectors();
  int adjust = static_cast<int16_t>(m_xOffset);
  for (size_t i = 0; i < m_inputs.size(); ++i) {
    if (!m_inputs[i]) continue;
    m_inputs[i]->m_yOffset = static_cast<int16_t>(2 * i + 3);
    m_inputs[i]->m_xOffset = static_cast<int16_t>(adjust + 1);
  }
  int width = GetSymbolWidth();
  for (size_t i = 0; i < m_outputs.size(); ++i) {
    if (!m_outputs[i]) continue;
    m_outputs[i]->m_yOffset = static_cast<uint8_t>(2 * i + 3);
    // With width 6 and adjust 0 the outputs land at 7. The cast keeps 8 bits, so the sum has to
    // stay within 0 to 255.
    m_outputs[i]->m_xOffset = static_cast<uint8_t>(width + adjust + 1);
  }
}

// ------------------------------------------------------------------------------------------
// Pseudo connectors

CInstPsuedoInput::CInstPsuedoInput(CInst* realOwner, CInst* presenter, int xOffset, int yOffset, int declaredType)
    : CInstInput(realOwner, xOffset, yOffset), m_pPresenter(presenter) {
  // A declared type without a template leaves the pin as the base constructor set it.
  if (const CSymbInput* t = GetInputPinTemplate(declaredType)) SetPin(t);
}
CInstPsuedoInput::~CInstPsuedoInput() = default;
int CInstPsuedoInput::GetX() { return m_pPresenter ? m_pPresenter->GetX() + m_xOffset : m_xOffset; }
int CInstPsuedoInput::GetY() { return m_pPresenter ? m_pPresenter->GetY() + m_yOffset : m_yOffset; }
int CInstPsuedoInput::GetOwnerX() { return m_pPresenter ? m_pPresenter->GetX() : 0; }
int CInstPsuedoInput::GetOwnerY() { return m_pPresenter ? m_pPresenter->GetY() : 0; }
// Requires a presenter, unlike GetX, which falls back to the bare offset.
int CInstPsuedoInput::GetXUnchecked() { return m_pPresenter->GetX() + m_xOffset; }
int CInstPsuedoInput::GetYUnchecked() { return m_pPresenter->GetY() + m_yOffset; }
// Both the real owner and the presenter count as owner, while GetOwner reports the presenter
// alone. Null never matches, even when there is no presenter.
bool CInstPsuedoInput::IsOwner(CInst* c) { return c && (c == m_pOwner || c == m_pPresenter); }
int CInstPsuedoInput::GetOwnerListIndex() { return m_pPresenter ? m_pPresenter->GetListIndex() : -1; }
CInst* CInstPsuedoInput::GetOwner() { return m_pPresenter; }

CInstPsuedoOutput::CInstPsuedoOutput(CInst* realOwner, CInst* presenter, int xOffset, int yOffset, int declaredType)
    : CInstOutput(realOwner, xOffset, yOffset), m_pPresenter(presenter) {
  if (const CSymbOutput* t = GetOutputPinTemplate(declaredType)) SetPin(t);
}
CInstPsuedoOutput::~CInstPsuedoOutput() = default;
// Without a presenter an output reports 1, not its offset as the input does.
int CInstPsuedoOutput::GetX() { return m_pPresenter ? m_pPresenter->GetX() + m_xOffset : 1; }
int CInstPsuedoOutput::GetY() { return m_pPresenter ? m_pPresenter->GetY() + m_yOffset : 1; }
int CInstPsuedoOutput::GetOwnerX() { return m_pPresenter ? m_pPresenter->GetX() : 0; }
int CInstPsuedoOutput::GetOwnerY() { return m_pPresenter ? m_pPresenter->GetY() : 0; }
int CInstPsuedoOutput::GetXUnchecked() { return m_pPresenter->GetX() + m_xOffset; }
int CInstPsuedoOutput::GetYUnchecked() { return m_pPresenter->GetY() + m_yOffset; }
bool CInstPsuedoOutput::IsOwner(CInst* c) { return c && (c == m_pOwner || c == m_pPresenter); }
int CInstPsuedoOutput::GetOwnerListIndex() { return m_pPresenter ? m_pPresenter->GetListIndex() : -1; }
CInst* CInstPsuedoOutput::GetOwner() { return m_pPresenter; }

#include "record_road.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "catalogue/catalogue.h"
#include "core/factory.h"
#include "core/inst.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

namespace {

void Ready() {
  static const bool ready = [] {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    return true;
  }();
  (void)ready;
}

// A fresh component of the type in its own root module, or null. Without an engine: the road
// of a file that is only read; with one: the program's.
CInst* Make(CInstCustom* root, CSynth* engine, int typeId) {
  CInst* c = root->CreateChildByType(engine, root, typeId, 0, 0);
  if (!c) return nullptr;
  c->SetListIndex(0);
  root->Contents().AddComponent(c);
  return c;
}

std::vector<uint8_t> Save(CInst* c) {
  qv::CMemFile out;
  {
    qv::CArchive ar(&out, qv::CArchive::store);
    c->SaveBin(ar);
  }
  return out.bytes();
}

// The engine of the inputs that load into one (made once, kept for the process).
CSynth* Engine() {
  static CSynth* engine = new CSynth();
  return engine;
}

// Reads a record (after its type id) into a fresh component; false when the load refuses it.
bool Load(int typeId, const uint8_t* bytes, size_t n, int version, bool withEngine, std::vector<uint8_t>* saved) {
  CSynth* engine = withEngine ? Engine() : nullptr;
  std::unique_ptr<CInstCustom> root(NewRootModule(engine));
  CInst* c = root ? Make(root.get(), engine, typeId) : nullptr;
  if (!c) return true;
  try {
    qv::CMemFile f(const_cast<uint8_t*>(bytes), n);
    qv::CArchive ar(&f, qv::CArchive::load);
    c->LoadBin(ar, version);
  } catch (const std::exception&) {
    return false;  // the load's refusal (the archive's error or a component's own)
  }
  if (saved) *saved = Save(c);
  return true;
}

}  // namespace

const std::vector<int>& RecordFuzzTypeIds() {
  static const std::vector<int> ids = [] {
    Ready();
    std::vector<int> v = RegisteredTypeIds(FactoryKind::Main);
    std::sort(v.begin(), v.end());
    return v;
  }();
  return ids;
}

void RecordFuzzOneInput(const uint8_t* data, size_t size) {
  Ready();
  const std::vector<int>& ids = RecordFuzzTypeIds();
  if (size < 3 || ids.empty()) return;
  // A registered id as it stands (the corpus stays valid when types are added), else by index.
  const int v = int(data[0]) | int(data[1]) << 8;
  const int typeId = std::binary_search(ids.begin(), ids.end(), v) ? v : ids[size_t(v) % ids.size()];
  const int version = 1 + (data[2] & 0x7F) % 115;
  const bool withEngine = (data[2] & 0x80) != 0;
  std::vector<uint8_t> first;
  if (!Load(typeId, data + 3, size - 3, version, withEngine, &first)) {
    qv::ClearRecordedMessageBoxes();
    return;
  }
  // The record this program wrote starts with the type id; the rest must read back.
  if (first.size() >= 2 && !Load(typeId, first.data() + 2, first.size() - 2, 115, withEngine, nullptr)) std::abort();
  qv::ClearRecordedMessageBoxes();
}

std::vector<uint8_t> RecordFuzzSeed(int typeId) {
  Ready();
  const std::vector<int>& ids = RecordFuzzTypeIds();
  if (!std::binary_search(ids.begin(), ids.end(), typeId)) return {};
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInst* c = root ? Make(root.get(), nullptr, typeId) : nullptr;
  if (!c) return {};
  std::vector<uint8_t> record = Save(c);
  if (record.size() < 2) return {};
  std::vector<uint8_t> in = {uint8_t(typeId & 0xFF), uint8_t(typeId >> 8), 114};
  in.insert(in.end(), record.begin() + 2, record.end());
  qv::ClearRecordedMessageBoxes();
  return in;
}

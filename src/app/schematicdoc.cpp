#include "app/schematicdoc.h"

#include <cstring>
#include <stdexcept>

#include "compiler/comp.h"
#include "compiler/wavetables.h"
#include "core/synth.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "modules/package.h"
#include "platform/msgbox.h"

namespace {

// Restores the engine's collecting state on every exit.
struct CollectGuard {
  CSynth* s;
  uint8_t old;
  explicit CollectGuard(CSynth* e) : s(e), old(e ? e->m_collecting : 0) {
    if (s) s->m_collecting = 1;
  }
  ~CollectGuard() {
    if (s) s->m_collecting = old;
  }
};

}  // namespace

void ApplyExportedHeader(const ExportedAppHeader& h, CSynth* engine) {
  CoreSettings().defaultZoom = h.defaultZoom;
  if (h.debugFlag != 0) qv::MessageBox(kDebugModeText, "Quorvane", qv::MB_OK);
  SetNoWaveTableCacheFiles(h.noWaveTableCacheFiles == 1);
  // A limit of 0 or below would leave every code buffer empty (no stream could run): such a
  // header keeps the limit in force.
  if (h.maxCodeSize > 0) SetMaxCodeSize(h.maxCodeSize);
  if (engine) engine->SetTriggerLimitMode(h.linkDepthMode);
}

CInst* LookUpPresetManager(CInstCustom* root, const std::vector<int32_t>& path) {
  if (!root || path.empty()) return nullptr;
  // The indices run from the deepest level to the root's own: walk them backwards.
  CInst* p = root;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (!p || !p->IsModule()) return nullptr;
    auto& children = static_cast<CInstCustom*>(p)->Contents().m_children;
    const int32_t v = *it;
    if (v < 0 || size_t(v) >= children.size()) return nullptr;
    p = children[size_t(v)];
  }
  if (!p) return nullptr;
  if (p->GetTypeId() != kPresetManagerTypeId) {
    qv::MessageBox(kNoPresetManagerText, "Quorvane", qv::MB_OK);
    return nullptr;
  }
  root->m_pPresetManager = p;
  return p;
}

SchematicDocument::SchematicDocument() = default;
SchematicDocument::~SchematicDocument() = default;
SchematicDocument::SchematicDocument(SchematicDocument&&) noexcept = default;
SchematicDocument& SchematicDocument::operator=(SchematicDocument&&) noexcept = default;

SchematicDocument LoadSchematicStream(qv::CFileBase& stream, CSynth* engine, int fileVersion,
                                      const PostLoadPrelude& beforeInit) {
  SchematicDocument doc;
  stream.SeekToBegin();
  SchematicContainer c;
  OpenSchematicArchive(c, &stream, true, false);
  doc.wasZip = c.m_wasZip;
  qv::CArchive& ar = c.Archive();
  doc.header.Read(ar);
  if (engine) ApplyExportedHeader(doc.header, engine);
  if (engine) engine->m_bitmapStore.Load(ar);
  else {
    CBitmapStore scratch;
    scratch.Load(ar);
  }
  int16_t rootType = 0;
  ar >> rootType;  // 1, or 543 for a locked root: always read as a plain module
  std::unique_ptr<CInstCustom> root(NewRootModule(engine));
  if (!root) throw SchematicLoadError("Schematic Load: the module type is missing from the catalogue");
  {
    CollectGuard collect(engine);
    if (engine) engine->m_postLoadList.clear();
    try {
      root->LoadBin(ar, fileVersion);
    } catch (...) {
      if (engine) engine->m_postLoadList.clear();
      throw;
    }
    int32_t n = 0;
    ar >> n;
    if (n < 0 || uint64_t(n) * 4 > ar.Remaining())
      throw SchematicLoadError("Schematic Load: the preset manager path is damaged");
    doc.presetPath.resize(size_t(n));
    for (auto& i : doc.presetPath) ar >> i;
  }
  CloseSchematicArchive(c);
  if (engine) {
    CInstCustom* old = engine->m_pRootModule;
    engine->m_pRootModule = root.release();
    engine->m_pCurrentModule = engine->m_pRootModule;
    delete old;
    LookUpPresetManager(engine->m_pRootModule, doc.presetPath);
    engine->m_bitmapStore.PurgeUnused(true);
    // The saved wireless bindings are restored and the collected components initialised
    // while the collecting flag is still set; then the root's preset manager is refreshed.
    {
      CollectGuard collect(engine);
      engine->ResolveAllWireless();
      if (beforeInit) beforeInit(engine);
      engine->InitPostLoadInsts();
    }
    engine->m_postLoadList.clear();
    engine->m_pRootModule->UpdatePresetManager();
  } else {
    doc.ownedRoot = std::move(root);
  }
  return doc;
}

void SaveSchematicStream(qv::CMemFile& out, CSynth* engine, CInstCustom* root, const ExportedAppHeader& header,
                         bool container) {
  auto writeAll = [&](qv::CArchive& ar) {
    header.Write(ar);
    if (engine) {
      engine->m_bitmapStore.SnapshotAndPurge();
      engine->m_bitmapStore.Save(ar);
      engine->m_bitmapStore.RestoreSnapshot();
    } else {
      ar << int32_t(0);
    }
    root->SaveBin(ar);
    ar << int32_t(0);
  };
  if (container) {
    SchematicContainer c;
    OpenSchematicArchive(c, &out, false, false);
    writeAll(c.Archive());
    CloseSchematicArchive(c);
  } else {
    out.SetLength(0);
    out.SeekToBegin();
    qv::CArchive ar(&out, qv::CArchive::store);
    writeAll(ar);
    ar.Flush();
    out.SeekToBegin();
  }
}

SchematicDocument LoadSchematicFile(const std::string& path, CSynth* engine, int fileVersion,
                                    const PostLoadPrelude& beforeInit) {
  bool hasPackage = false;
  {
    qv::CDiskFile f(path, qv::CDiskFile::modeRead);
    if (f.GetLength() >= 8) {
      char magic[4];
      f.Seek(-4, qv::CFileBase::end);
      hasPackage = f.Read(magic, 4) == 4 && std::memcmp(magic, kPackageMagic, 4) == 0;
    }
  }
  if (hasPackage) {
    PayloadReader reader;
    MemFileList files = reader.ReadEntries(path);
    if (files.empty()) {
      const int r = reader.LastResult();
      throw std::runtime_error(r == kPackageDone ? "The package holds no schematic entry"
                                                 : "The package could not be read (result " + std::to_string(r) + ")");
    }
    // A package's entries are export records: code components read no source text.
    struct ExportForm {
      CSynth* s;
      explicit ExportForm(CSynth* e) : s(e) { if (s) s->m_exportOmitCodeSource = 1; }
      ~ExportForm() { if (s) s->m_exportOmitCodeSource = 0; }
    } form(engine);
    return LoadSchematicStream(*files.front(), engine, fileVersion, beforeInit);
  }
  qv::CDiskFile f(path, qv::CDiskFile::modeRead);
  qv::CMemFile mem;
  std::vector<uint8_t> buf(size_t(f.GetLength()));
  if (!buf.empty() && f.Read(buf.data(), buf.size()) != buf.size()) throw std::runtime_error("Cannot read " + path);
  if (buf.size() < 2) throw std::runtime_error("The file is too short to be a schematic: " + path);
  if (!buf.empty()) mem.Write(buf.data(), buf.size());
  return LoadSchematicStream(mem, engine, fileVersion, beforeInit);
}

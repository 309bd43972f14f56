#include "app/schematicdoc.h"

#include <cstring>
#include <stdexcept>

#include "app/startup.h"
#include "compiler/comp.h"
#include "compiler/wavetables.h"
#include "components/code/codeedit.h"
#include "core/synth.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "modules/instpath.h"
#include "modules/package.h"
#include "modules/primmodule.h"
#include "platform/msgbox.h"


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
  // The engine's path resolver (indices deepest first): auto-panel components and property
  // sub-schematics on the way are reached as every other saved path reaches them.
  CInst* p = instpath::ResolvePath(root, path);
  if (!p) return nullptr;
  if (p->GetTypeId() != kPresetManagerTypeId) {
    qv::MessageBox(kNoPresetManagerText, "Quorvane", qv::MB_OK);
    return nullptr;
  }
  root->m_pPresetManager = p;
  return p;
}

// After Init every loaded component is started (Init, then Start), so that what a class sets up
// in Start (engine lists, sample-rate listeners, timers, values that need its links) is in
// place whatever its constructor did; each Start keeps its registrations single. A primitive
// module starts itself and its inner parts as well. Property components are left alone: the
// load restored their panels' wireless bindings as saved.
static void StartLoadedComponents(CInstCustom* module) {
  if (!module) return;
  for (CInst* c : std::vector<CInst*>(module->Contents().m_children)) {
    if (!c) continue;
    if (auto* m = dynamic_cast<CInstCustom*>(c)) {
      StartLoadedComponents(m);
      if (dynamic_cast<CInstCustomPrimitive*>(m)) m->Start();
    } else if (!c->IsProperty()) {
      c->Start();
    }
  }
}

SchematicDocument::SchematicDocument() = default;
SchematicDocument::~SchematicDocument() = default;
SchematicDocument::SchematicDocument(SchematicDocument&&) noexcept = default;
SchematicDocument& SchematicDocument::operator=(SchematicDocument&&) noexcept = default;

SchematicDocument LoadSchematicArchive(qv::CArchive& ar, CSynth* engine, const LoadRoad& road) {
  SchematicDocument doc;
  doc.header.Read(ar);
  if (!engine) {
    // Without an engine the file is only read: header, bitmaps, root record, preset path.
    CBitmapStore scratch;
    scratch.Load(ar);
    int16_t rootType = 0;
    ar >> rootType;
    std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
    if (!root) throw SchematicLoadError("Schematic Load: the module type is missing from the catalogue");
    root->LoadBin(ar, road.fileVersion);
    int32_t n = 0;
    ar >> n;
    if (n < 0 || uint64_t(n) * 4 > ar.Remaining())
      throw SchematicLoadError("Schematic Load: the preset manager path is damaged");
    doc.presetPath.resize(size_t(n));
    for (auto& i : doc.presetPath) ar >> i;
    doc.ownedRoot = std::move(root);
    return doc;
  }
  ApplyExportedHeader(doc.header, engine);
  if (road.onHeader) road.onHeader(doc.header);
  // Every flag raised below is restored on every exit.
  const uint8_t oldCollecting = engine->m_collecting;
  bool suspended = false, loadingSet = false;
  std::unique_ptr<CInstCustom> root;
  auto restore = [&]() {
    engine->m_collecting = oldCollecting;
    if (loadingSet) engine->m_loading = 0;
    if (suspended) --engine->m_redrawSuspendCount;
    suspended = loadingSet = false;
  };
  try {
    engine->m_loading = 1;
    engine->m_rebuildDeferred = 0;
    loadingSet = true;
    ++engine->m_redrawSuspendCount;
    suspended = true;
    engine->m_bitmapStore.Load(ar);
    engine->m_collecting = 1;
    engine->m_postLoadList.clear();
    int16_t rootType = 0;
    ar >> rootType;  // 1, or 543 for a locked root: always read as a plain module
    if (road.host) root.reset(new CInstCustom(engine, road.host, GetModuleSymbol(), 10, 10));
    else root.reset(NewRootModule(engine));
    if (!root) throw SchematicLoadError("Schematic Load: the module type is missing from the catalogue");
    root->LoadBin(ar, road.fileVersion);
    int32_t n = 0;
    ar >> n;
    if (n < 0 || uint64_t(n) * 4 > ar.Remaining())
      throw SchematicLoadError("Schematic Load: the preset manager path is damaged");
    doc.presetPath.resize(size_t(n));
    for (auto& i : doc.presetPath) ar >> i;
  } catch (...) {
    engine->m_postLoadList.clear();
    root.reset();
    restore();
    throw;
  }
  // Everything is read: the root takes its place. Nothing below reads the archive.
  CInstCustom* placed = root.release();
  if (road.host) {
    road.host->Contents().AddComponent(placed);
  } else {
    CInstCustom* old = engine->m_pRootModule;
    engine->m_pRootModule = placed;
    engine->m_pCurrentModule = placed;
    delete old;
  }
  if (road.afterRoot) road.afterRoot(engine, placed);
  LookUpPresetManager(placed, doc.presetPath);
  // The saved wireless bindings are restored and the collected components initialised
  // while the collecting flag is still set (a restored binding is taken as saved; a module
  // does not descend into children that initialise themselves).
  engine->ResolveAllWireless();
  if (road.beforeInit) road.beforeInit(engine);
  engine->InitPostLoadInsts();
  engine->m_collecting = oldCollecting;
  engine->m_postLoadList.clear();
  engine->m_bitmapStore.PurgeUnused(true);
  placed->UpdatePresetManager();
  StartLoadedComponents(placed);
  engine->m_loading = 0;
  loadingSet = false;
  // A driver that the loaded selections started asked for a rebuild that the load held back:
  // every road builds the streams then, as the program's own load does.
  const bool rebuild = road.start || engine->m_rebuildDeferred;
  engine->m_rebuildDeferred = 0;
  if (rebuild) engine->RebuildStreams(true);
  if (road.start) engine->TriggerStartInsts();
  restore();
  return doc;
}

SchematicDocument LoadSchematicStream(qv::CFileBase& stream, CSynth* engine, const LoadRoad& road) {
  stream.SeekToBegin();
  SchematicContainer c;
  OpenSchematicArchive(c, &stream, true, false);
  SchematicDocument doc = LoadSchematicArchive(c.Archive(), engine, road);
  doc.wasZip = c.m_wasZip;
  CloseSchematicArchive(c);
  return doc;
}

SchematicDocument LoadSchematicStream(qv::CFileBase& stream, CSynth* engine, int fileVersion,
                                      const PostLoadPrelude& beforeInit) {
  LoadRoad road;
  road.fileVersion = fileVersion;
  road.beforeInit = beforeInit;
  return LoadSchematicStream(stream, engine, road);
}

void SaveSchematicStream(qv::CMemFile& out, CSynth* engine, CInstCustom* root, const ExportedAppHeader& header,
                         bool container) {
  auto writeAll = [&](qv::CArchive& ar) {
    header.Write(ar);
    // The store is written without its unused bitmaps, and the components save their
    // positions in that purged list; the full list (kept for undo) comes back afterwards,
    // also when the save fails.
    struct Snapshot {
      CSynth* e;
      ~Snapshot() {
        if (e) e->m_bitmapStore.RestoreSnapshot();
      }
    } snapshot{nullptr};
    if (engine) {
      engine->m_bitmapStore.SnapshotAndPurge();
      snapshot.e = engine;
      engine->m_bitmapStore.Save(ar);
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
  LoadRoad road;
  road.fileVersion = fileVersion;
  road.beforeInit = beforeInit;
  return LoadSchematicFile(path, engine, road);
}

SchematicDocument LoadSchematicFile(const std::string& path, CSynth* engine, const LoadRoad& road) {
  // The program's start road: a FIFO, a device or a folder is refused without waiting, and
  // only a file recognised as a schematic (from its trailer and first bytes) is read whole.
  AppStartupState file;
  std::string why;
  if (!OpenSchematicFile(path, &file, &why)) throw std::runtime_error("Cannot open " + path + ": " + why);
  if (file.fromPackage) {
    // A package's entries are export records: code components read no source text.
    struct ExportForm {
      CSynth* s;
      explicit ExportForm(CSynth* e) : s(e) {
        if (s) s->m_exportOmitCodeSource = 1;
        else CInstCodeEdit::s_readExportFormWithoutEngine = true;  // read without an engine (a dump)
      }
      ~ExportForm() {
        if (s) s->m_exportOmitCodeSource = 0;
        else CInstCodeEdit::s_readExportFormWithoutEngine = false;
      }
    } form(engine);
    return LoadSchematicStream(*file.packageFile, engine, road);
  }
  return LoadSchematicStream(*file.packageFile, engine, road);
}

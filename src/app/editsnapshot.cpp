#include "app/editsnapshot.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/schematicdoc.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/schematicwnd.h"
#include "platform/archive.h"
#include "platform/safefile.h"

namespace {
const ExportedAppHeader* g_header = nullptr;
CInstCustom* const* g_root = nullptr;
bool g_reported = false;

void Hook(CSchematicWnd* w) {
  if (w && w->Synth() && g_header) WriteEditSnapshot(w->Synth(), *g_header, g_root ? *g_root : nullptr);
}
}  // namespace

bool WriteEditSnapshot(CSynth* engine, const ExportedAppHeader& header, CInstCustom* root) {
  const char* file = std::getenv("QV_EDIT_SNAPSHOT");
  if (!root && engine) root = engine->m_pRootModule;
  if (!file || !*file || !engine || !root) return true;
  bool ok = false;
  try {
    qv::CMemFile mem;
    SaveSchematicStream(mem, engine, root, header, false);
    // Replaced whole (synced before the rename), so a reader never sees half a snapshot.
    ok = qv::ReplaceFileContents(file, mem.data(), size_t(mem.GetLength()));
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok && !g_reported) {
    std::fprintf(stderr, "edit snapshot %s: write failed\n", file);
    g_reported = true;
  }
  return ok;
}

void InstallEditSnapshot(CSynth* engine, const ExportedAppHeader* header, CInstCustom* const* root) {
  const char* file = std::getenv("QV_EDIT_SNAPSHOT");
  if (!file || !*file || !engine) return;
  g_header = header;
  g_root = root;
  SetEditSnapshotHook(&Hook);
}

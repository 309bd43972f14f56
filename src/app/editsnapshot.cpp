#include "app/editsnapshot.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/schematicdoc.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/schematicwnd.h"
#include "platform/archive.h"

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
  const std::string path(file), tmp = path + ".tmp";
  bool ok = false;
  try {
    qv::CMemFile mem;
    SaveSchematicStream(mem, engine, root, header, false);
    if (std::FILE* f = std::fopen(tmp.c_str(), "wb")) {
      const size_t n = size_t(mem.GetLength());
      ok = std::fwrite(mem.data(), 1, n, f) == n;
      ok = (std::fclose(f) == 0) && ok;
      ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
      if (!ok) std::remove(tmp.c_str());
    }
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

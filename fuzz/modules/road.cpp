// One input through the whole loading road: the first byte chooses the entry point.
//   0: the bytes are a program file carrying a package (read from a temporary file);
//   1: the bytes are a container or plain archive, read as the current version;
//   2, 4..: the same, with the module records read as an older file version (byte 1);
//   3: a container or plain archive loaded as the program loads it (inside the engine's top
//      module, with the start after the load), its streams built again and its level and
//      panel drawn.
// Shared by the libFuzzer target and the corpus replay test.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "core/inst_output.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/package.h"
#include "platform/draw/draw.h"
#include "platform/msgbox.h"

namespace {

std::string TempPath() {
  static std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/qv_modules_fuzz_" + std::to_string(getpid());
  }();
  return path;
}

// The program's road: loaded into the engine's top module and started, the streams built
// again, then the level and the root's panel drawn.
void LoadStartAndDraw(const uint8_t* data, size_t size) {
  qv::CMemFile mem;
  if (size > 0) mem.Write(data, size);
  CSynth engine;
  CInstCustom* root = nullptr;
  LoadRoad road;
  road.start = true;
  road.host = engine.m_pRootModule;
  road.afterRoot = [&](CSynth*, CInstCustom* placed) { root = placed; };
  SchematicDocument doc = LoadSchematicStream(mem, &engine, road);
  engine.m_loading = 0;
  engine.RebuildStreams(true);
  if (!root) return;
  qv::Bitmap bitmap(96, 96, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bitmap);
  for (CInst* child : root->Contents().m_children)
    if (child) child->Draw(&g, 8.0f);
  if (auto* panel = dynamic_cast<CInstModStart*>(root->m_pPanelComponent))
    if (CInstOutput* o = panel->Output(0)) o->Draw(panel->NewChangeId(), &g, 0, 0, 8.0f, nullptr, nullptr);
}

}  // namespace

int ModulesRoadOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  try {
    if (mode == 0) {
      const std::string path = TempPath();
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) return 0;
      // Removed on every way out, a refusal (an exception) included.
      struct RemoveOnExit {
        const std::string& path;
        ~RemoveOnExit() { std::remove(path.c_str()); }
      } removed{path};
      std::fwrite(data + 1, 1, size - 1, f);
      std::fclose(f);
      SchematicDocument doc = LoadSchematicFile(path, nullptr);
    } else if (mode == 3) {
      LoadStartAndDraw(data + 1, size - 1);
    } else {
      int version = 115;
      size_t skip = 1;
      if (mode >= 2 && size >= 2) {
        version = 1 + data[1] % 115;
        skip = 2;
      }
      qv::CMemFile mem;
      if (size > skip) mem.Write(data + skip, size - skip);
      SchematicDocument doc = LoadSchematicStream(mem, nullptr, version);
      // What loads must save again.
      if (doc.ownedRoot) {
        qv::CMemFile out;
        SaveSchematicStream(out, nullptr, doc.ownedRoot.get(), doc.header, (mode & 1) != 0);
        // Mode 1 also takes the engine's road: saved wireless bindings are resolved.
        if (mode == 1) {
          CSynth engine;
          mem.SeekToBegin();
          LoadSchematicStream(mem, &engine, version);
        }
      }
    }
  } catch (const std::exception&) {
    // Refusals are the expected outcome for most inputs.
  }
  qv::ClearRecordedMessageBoxes();
  return 0;
}

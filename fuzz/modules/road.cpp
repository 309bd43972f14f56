// One input through the whole loading road: the first byte chooses the entry point.
//   0: the bytes are a program file carrying a package (read from a temporary file);
//   1: the bytes are a container or plain archive, read as the current version;
//   2..: the same, with the module records read as an older file version (byte 1).
// Shared by the libFuzzer target and the corpus replay test.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/package.h"
#include "platform/msgbox.h"

namespace {

std::string TempPath() {
  static std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/qv_modules_fuzz_" + std::to_string(getpid());
  }();
  return path;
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
      std::fwrite(data + 1, 1, size - 1, f);
      std::fclose(f);
      SchematicDocument doc = LoadSchematicFile(path, nullptr);
      std::remove(path.c_str());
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

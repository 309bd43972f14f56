// Feeds arbitrary bytes to the wave reader (as a file) and to the records of components that
// size themselves from what they read; the first byte picks the target.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "components/wave/wavefile.h"
#include "core/factory.h"
#include "core/inst.h"
#include "platform/archive.h"

namespace {

void ReadWave(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/qv_fuzz_wave_" + std::to_string(getpid()) + ".wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  WaveFile w;
  WaveFormat fmt;
  if (w.Open(path, &fmt, 1) != 0) return;
  std::vector<uint8_t> buf(4096);
  uint32_t got = 0, total = 0;
  while (w.Read(buf.data(), uint32_t(buf.size()), &got) == 0 && got > 0) {
    if (got > buf.size()) __builtin_trap();
    total += got;
  }
  if (total > w.GetSize()) __builtin_trap();
}

void LoadRecord(int typeId, const uint8_t* data, size_t size) {
  std::unique_ptr<CInst> c(CreateInstanceByType(nullptr, nullptr, nullptr, typeId, 0, 0));
  if (!c) return;
  qv::CMemFile f(data, size);
  qv::CArchive ar(&f, qv::CArchive::load);
  try {
    c->LoadProperties(ar, 50);
  } catch (...) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool ready = (InitSymbolLibrary(), true);
  (void)ready;
  switch (data[0] % 4) {
    case 0: ReadWave(data + 1, size - 1); break;
    case 1: LoadRecord(156, data + 1, size - 1); break;
    case 2: LoadRecord(444, data + 1, size - 1); break;
    default: LoadRecord(541, data + 1, size - 1); break;
  }
  return 0;
}

// Feeds arbitrary bytes to the wave readers (WaveFile as a file, the sequential reader, the
// "vawt" header), the SFZ parser with the smpl walk, and the records of components that size
// themselves from what they read; the first byte picks the target, and for a record the next
// byte the schematic file version it is read at.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "components/wave/sfz.h"
#include "components/wave/wavecodec.h"
#include "components/wave/wavefile.h"
#include "core/factory.h"
#include "core/inst.h"
#include "platform/archive.h"

namespace {

// Removes the temporary file on every way out of the reading.
struct RemoveOnExit {
  const std::string& path;
  ~RemoveOnExit() { std::remove(path.c_str()); }
};

void ReadWave(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/qv_fuzz_wave_" + std::to_string(getpid()) + ".wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  RemoveOnExit removed{path};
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
  w.Close();
  wavecodec::Decoded d;
  wavecodec::LoadChunks(path, &d);
}

// The sequential reader on the bytes, then the "vawt" header.
void ReadDirect(const uint8_t* data, size_t size) {
  wavecodec::Decoded d;
  if (wavecodec::LoadDirectBytes(data, size, &d) == 2 && d.samples.size() * size_t(d.bits / 8) > size)
    __builtin_trap();
  int32_t per = 0, waves = 0;
  if (wavecodec::VawtHeader(data, size, &per, &waves) && uint64_t(per) * uint64_t(waves) * 4 > size - 12)
    __builtin_trap();
}

// The bytes as an SFZ text (lines at '\n'), and as a WAV for the smpl walk.
void ReadSfz(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  auto next = [&](std::string& line) {
    if (at > text.size()) return false;
    size_t e = text.find('\n', at);
    if (e == std::string::npos) e = text.size();
    line = text.substr(at, e - at);
    at = e + 1;
    return true;
  };
  sfz::Lists lists;
  auto loops = [&](const std::string&, int32_t* s, int32_t* e) { return sfz::SmplLoop(data, size, s, e); };
  sfz::Parse(next, "\\fuzz\\", loops, &lists);
  sfz::NoteValue(text.substr(0, 8));
}

// The schematic file versions at which the records change their layout, and one on each side.
constexpr int kVersions[] = {50, 84, 85, 87, 88, 105, 106, 110, 111, 115};

// A record at the file version its first byte picks.
void LoadRecord(int typeId, const uint8_t* data, size_t size) {
  if (size == 0) return;
  const int version = kVersions[data[0] % (sizeof kVersions / sizeof kVersions[0])];
  std::unique_ptr<CInst> c(CreateInstanceByType(nullptr, nullptr, nullptr, typeId, 0, 0));
  if (!c) return;
  qv::CMemFile f(data + 1, size - 1);
  qv::CArchive ar(&f, qv::CArchive::load);
  try {
    c->LoadProperties(ar, version);
  } catch (...) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool ready = (InitSymbolLibrary(), true);
  (void)ready;
  switch (data[0] % 11) {
    case 0: ReadWave(data + 1, size - 1); break;
    case 1: LoadRecord(156, data + 1, size - 1); break;
    case 2: LoadRecord(444, data + 1, size - 1); break;
    case 3: LoadRecord(541, data + 1, size - 1); break;
    case 4: ReadDirect(data + 1, size - 1); break;
    case 5: ReadSfz(data + 1, size - 1); break;
    case 6: LoadRecord(340, data + 1, size - 1); break;
    case 7: LoadRecord(344, data + 1, size - 1); break;
    case 8: LoadRecord(364, data + 1, size - 1); break;
    case 9: LoadRecord(445, data + 1, size - 1); break;
    default: LoadRecord(537, data + 1, size - 1); break;
  }
  return 0;
}

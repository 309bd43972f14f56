/*
 * Writes one input to a per-process temporary file, reads it by pairs of routes that must agree,
 * and aborts on a difference so that the fuzzer reports it. Compare runs for the sequential reader
 * and then for the chunk reader, setting block decoding against whole-file decoding. The loop
 * reader is run last, on the file and on the bytes in memory. An input that a source refuses ends
 * only that comparison.
 */
#include "fuzz/wavefile/road.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "components/wave/sfz.h"
#include "components/wave/wavecodec.h"
#include "components/wave/wavefile.h"

namespace {

// Largest decoding checked: the readers allow far more, the fuzzer's memory does not.
constexpr uint64_t kMostFloats = uint64_t(16) << 20;

[[noreturn]] void Fail(const char* what, int to) {
  std::fprintf(stderr, "%s (onto %d channels)\n", what, to);
  std::abort();
}

// The source decoded in blocks onto `to` channels equals the whole-file reader's samples
// mapped onto them.
template <class Open>
void Compare(Open open, int (*load)(const std::string&, wavecodec::Decoded*), const std::string& path) {
  for (int32_t to : {1, 2}) {
    WaveFile file;  // kept open while the chunk reader's source decodes
    wavecodec::WaveSource src;
    if (open(file, src) != 2) return;
    const uint64_t n = src.MappedCount(to);
    // Tested before allocating: 16 << 20 is 16,777,216 floats, 64 MiB a buffer.
    if (n > kMostFloats) return;
    // The -1 fill makes a sample that DecodeInto leaves unwritten show up as a difference, unless
    // the expected sample is -1 too.
    std::vector<float> blocks(size_t(n), -1.0f);
    src.DecodeInto(to, blocks.data());
    wavecodec::Decoded whole;
    if (load(path, &whole) != 2) Fail("the source opens but the whole-file reader refuses", to);
    const std::vector<float> mapped = wavecodec::MapChannels(whole, to);
    if (mapped.size() != blocks.size()) Fail("the source's count differs from the whole-file reader's", to);
    // Compares bit patterns, so identical NaNs match but 0.0 and -0.0 do not.
    if (!mapped.empty() && std::memcmp(mapped.data(), blocks.data(), mapped.size() * sizeof(float)) != 0)
      Fail("the source's samples differ from the whole-file reader's", to);
  }
}

struct RemoveOnExit {
  const std::string& path;
  ~RemoveOnExit() { std::remove(path.c_str()); }
};

}  // namespace

void WaveFileFuzzOne(const uint8_t* data, size_t size) {
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/qv_wavefile_fuzz_" + std::to_string(getpid()) + ".wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  RemoveOnExit removed{path};
  const bool written = std::fwrite(data, 1, size, f) == size;
  // fclose comes first so that a short write still closes the file; a truncated file could make
  // the loop comparison abort wrongly.
  if (std::fclose(f) != 0 || !written) return;

  Compare([&](WaveFile&, wavecodec::WaveSource& s) { return wavecodec::OpenDirect(path, &s); }, wavecodec::LoadDirect,
          path);
  Compare(
      [&](WaveFile& file, wavecodec::WaveSource& s) {
        WaveFormat format;
        // Any answer but 2 makes Compare skip the input.
        if (file.Open(path, &format, 1) != 0) return 3;
        return wavecodec::OpenChunks(file, format, &s);
      },
      wavecodec::LoadChunks, path);

  int32_t fileStart = 0, fileEnd = 0, bytesStart = 0, bytesEnd = 0;
  const bool fromFile = sfz::SmplLoopOfFile(path, &fileStart, &fileEnd);
  const bool fromBytes = sfz::SmplLoop(data, size, &bytesStart, &bytesEnd);
  if (fromFile != fromBytes || (fromFile && (fileStart != bytesStart || fileEnd != bytesEnd))) {
    std::fprintf(stderr, "the loop read from the file differs from the bytes' (%d %d-%d, %d %d-%d)\n", fromFile,
                 fileStart, fileEnd, fromBytes, bytesStart, bytesEnd);
    std::abort();
  }
}

// qvtool wav FILE [--out F32]: a WAV file read on Wave File's load road (WaveFile, else the
// sequential reader) and decoded by the wave family's conversions.
// Output: {"reader": "chunks"|"sequential"|null, "status": 2|3|4, "tag", "channels", "rate",
// "bits", "samples"}; --out writes the float samples as little-endian f32.
// Exit 0; 1 when --out cannot be written; 2 bad argument.
#include <cstdio>
#include <string>
#include <vector>

#include "components/wave/wavecodec.h"
#include "components/wave/wavefile.h"
#include "qvtool.h"
#include "platform/safefile.h"

namespace {

int RunWav(const std::vector<std::string>& args) {
  std::string file, out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (file.empty() && args[i].rfind("--", 0) != 0) {
      file = args[i];
    } else {
      return qvtool::Misuse("unexpected argument " + args[i]);
    }
  }
  if (file.empty()) {
    return qvtool::Misuse("FILE is missing");
  }
  // One open of the file, as Wave File's load: the header first, then the samples decoded once.
  wavecodec::Decoded d;
  wavecodec::WaveSource src;
  const char* reader = nullptr;
  int status = 3;
  WaveFile probe;
  WaveFormat f;
  if (probe.Open(file, &f, 1) == 0) {
    reader = "chunks";
    status = wavecodec::OpenChunks(probe, f, &src);
    if (status == 4) {
      d.tag = f.tag;
      d.channels = f.channels;
      d.rate = int32_t(f.samplesPerSec);
      d.bits = f.bits;
    }
  } else {
    status = wavecodec::OpenDirect(file, &src);
    if (status != 3) reader = "sequential";
  }
  if (status == 2) {
    d.tag = src.tag;
    d.channels = src.channels;
    d.rate = src.rate;
    d.bits = src.bits;
    if (src.count * 4 > wavecodec::kMaxWaveBytes) {
      std::fprintf(stderr, "wav: %llu samples are more than a mem holds\n", static_cast<unsigned long long>(src.count));
      status = 3;
    } else {
      d.samples.resize(size_t(src.count));
      src.DecodeInto(0, d.samples.data());
    }
  }
  if (!out.empty()) {
    std::string why;
    if (!qv::ReplaceFileContents(out, d.samples.data(), d.samples.size() * 4, &why)) {
      std::fprintf(stderr, "wav: %s\n", why.c_str());
      return 1;
    }
  }
  std::printf("{\"reader\": %s, \"status\": %d, \"tag\": %d, \"channels\": %d, \"rate\": %d, \"bits\": %d, "
              "\"samples\": %zu}\n",
              reader ? (std::string("\"") + reader + "\"").c_str() : "null", status, int(d.tag), d.channels, d.rate,
              d.bits, d.samples.size());
  return 0;
}

qvtool::Command regWav("wav", "FILE [--out F32]   a WAV file on Wave File's load road, JSON out",
                    "#1 --out=text", &RunWav);

}  // namespace

// WAV sample conversions, the sequential reader and the layout of written files: free of
// engine includes, so that the fuzz target and `qvtool wav` use them as the components do.
//
// Samples become floats by their size: 16 bits / 32767, 24 bits through a 32-bit integer
// (bytes 1-3, byte 0 zero) times 2^-31, 32 bits times 2^-31 when the tag is PCM (1) and bit
// for bit otherwise. An extensible format (tag 0xFFFE) takes its tag from its sub-format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <climits>
#include <string>
#include <vector>

#include "components/wave/wavefile.h"

namespace wavecodec {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

// The tag that decides the conversion: the sub-format's first two bytes for an extensible
// format that carries them, the format's own tag otherwise.
uint16_t EffectiveTag(const WaveFormat& f);
inline bool SupportedBits(int bits) { return bits == 16 || bits == 24 || bits == 32; }

// Converts `count` samples of `bits` bits (16, 24 or 32) from `src` into `out`.
void Decode(const uint8_t* src, size_t count, int bits, uint16_t tag, float* out);

// A decoded wave.
struct Decoded {
  int32_t rate = 0;
  int32_t channels = 0;
  uint16_t tag = 0;
  int32_t bits = 0;
  std::vector<float> samples;  // all channels, interleaved
  std::vector<uint8_t> raw;    // the sample bytes decoded (a whole number of samples)
};

// The samples mapped onto `channels` channels (1 or 2): stereo to mono averages each frame
// (16 bits: (L + R) / 65534 of the integers; otherwise (L + R) x 0.5), mono to stereo
// repeats each sample; any other pair keeps the samples.
std::vector<float> MapChannels(const Decoded& d, int32_t channels);

// The sequential reader: "RIFF", size, "WAVE", "fmt " of 16 bytes (or 18, then a 12-byte
// "fact" chunk is skipped), then "data" at once. Answers 2 loaded, 3 bad file (cannot be
// opened, chunks out of order, no samples), 4 unsupported sample size. Reads regular files
// only; a data size past the end of the file counts what the file holds.
int LoadDirect(const std::string& path, Decoded* out);
// The same on bytes in memory.
int LoadDirectBytes(const uint8_t* data, size_t size, Decoded* out);

// Reads a wave through WaveFile (format, data chunk found anywhere in the form): 2 loaded,
// 3 the file does not open, 4 unsupported sample size. Missing bytes past the end of the
// file become 0 samples. Both readers answer 3 for more than kMaxWaveBytes of floats.
int LoadChunks(const std::string& path, Decoded* out);

// A wave opened at its samples: the format and where the sample bytes lie; nothing of the
// samples is read until DecodeInto. Reads through the WaveFile it was opened with, or through
// its own descriptor (the sequential reader).
class WaveSource {
 public:
  WaveSource() = default;
  ~WaveSource();
  WaveSource(const WaveSource&) = delete;
  WaveSource& operator=(const WaveSource&) = delete;

  int32_t rate = 0;
  int32_t channels = 0;
  uint16_t tag = 0;  // the tag that decides the conversion
  int32_t bits = 0;
  uint64_t count = 0;  // whole samples held (all channels)

  // Floats after mapping onto `to` channels as MapChannels does: stereo to mono halves the
  // count, mono to stereo doubles it, any other pair keeps it.
  uint64_t MappedCount(int32_t to) const;
  // Reads the samples a block at a time and writes them, mapped onto `to` channels, straight
  // into out (MappedCount(to) floats). Bytes the file fails to give become 0 samples.
  void DecodeInto(int32_t to, float* out);
  // The next n sample bytes as they stand in the file; answers the count read.
  size_t ReadBytes(uint8_t* to, size_t n);

 private:
  friend int OpenDirect(const std::string&, WaveSource*);
  friend int OpenChunks(WaveFile&, const WaveFormat&, WaveSource*);
  int m_fd = -1;              // the sequential reader's file
  uint64_t m_at = 0;          // its next byte
  WaveFile* m_file = nullptr;  // or the WaveFile, standing at the first sample byte
};

// Largest wave memory in bytes (a mem's size is a 32-bit count).
constexpr uint64_t kMaxWaveBytes = uint64_t(INT32_MAX);

// The sequential reader's header (see LoadDirect) read from the file's first bytes alone:
// 2 ready to decode, 3 bad file, 4 unsupported sample size.
int OpenDirect(const std::string& path, WaveSource* out);
// A wave whose WaveFile opened: 2 ready to decode (rewound to its first sample byte), 4
// unsupported sample size. The WaveFile must stay open while the source decodes.
int OpenChunks(WaveFile& file, const WaveFormat& format, WaveSource* out);

// The sample format of a written file from the Format text: "float32", "int24", "int32",
// anything else 16-bit PCM (exact, case-sensitive comparison).
struct WriteFormat {
  uint16_t tag;
  int bits;
};
WriteFormat ParseWriteFormat(const std::string& text);

// The 44-byte PCM header or the 58-byte float header with its "fact" chunk of a file of n
// samples, into *out. False, with nothing made, when the samples cannot fit a RIFF size (the
// RIFF size field counts the data and all but 8 header bytes in 32 bits).
bool EncodeHeader(size_t n, int32_t channels, int32_t rate, WriteFormat f, std::vector<uint8_t>* out);
// Appends n samples in the file's format to *out. Integer formats clip products outside their
// range; NaN writes 0.
void EncodeSamples(const float* samples, size_t n, WriteFormat f, std::vector<uint8_t>* out);
// A whole file (header, then the samples); empty when EncodeHeader refuses it.
std::vector<uint8_t> EncodeFile(const float* samples, size_t n, int32_t channels, int32_t rate, WriteFormat f);

// A "vawt" wave-table file: "vawt", samples per wave (int32), waves (int16), an ignored
// int16, then the floats. True when the header is one and the file holds every sample the
// header announces (a product of 0 or less, or a longer promise, is refused). Only the first
// 12 bytes of `data` are read; `size` is the size of the whole file.
bool VawtHeader(const uint8_t* data, size_t size, int32_t* samplesPerWave, int32_t* waves);

}  // namespace wavecodec

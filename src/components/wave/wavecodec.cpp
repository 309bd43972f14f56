/*
 * Turns WAV bytes into interleaved floats, and floats back into WAV bytes. Two routes lead in:
 * OpenDirect parses a fixed header layout and keeps its own descriptor, while OpenChunks borrows a
 * WaveFile that has already found its chunks. Both fill a WaveSource, whose ReadBytes hides which
 * of the two supplies the bytes, so DecodeAll and DecodeInto serve either. A source is read once
 * from front to back, since both advance the same position. On the way out, EncodeHeader must run
 * before EncodeSamples, because it clears the buffer that EncodeSamples appends to.
 */
#include "components/wave/wavecodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/textfile.h"

namespace wavecodec {

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x);
  Put16(v, x >> 16);
}
void PutTag(std::vector<uint8_t>& v, const char* t) { v.insert(v.end(), t, t + 4); }

constexpr float kTwoPowMinus31 = 1.0f / 2147483648.0f;

// The integer part of x (toward zero) held inside [lo, hi]; NaN gives 0.
int64_t ClipTrunc(double x, double lo, double hi) {
  // NaN is tested first because it would fail both comparisons below and reach the cast. The range
  // is tested before casting, since converting a double that int64_t cannot hold is undefined.
  if (std::isnan(x)) return 0;
  if (x <= lo) return int64_t(lo);
  if (x >= hi) return int64_t(hi);
  return int64_t(std::trunc(x));
}

}  // namespace

uint16_t EffectiveTag(const WaveFormat& f) {
  // In the extensible layout the extra bytes start with 2 of valid bits and 4 of channel mask, so
  // the sub-format's tag sits at offset 6 and needs 8 bytes to be present.
  if (f.tag == kTagExtensible && f.extra.size() >= 8) return Le16(f.extra.data() + 6);
  return f.tag;
}

void Decode(const uint8_t* src, size_t count, int bits, uint16_t tag, float* out) {
  switch (bits) {
    case 16:
      // The cast to int16_t restores the sign before scaling: bytes FF 7F give 32767 and 1.0,
      // while 00 80 give -32768 and a value just below -1.0.
      for (size_t k = 0; k < count; ++k) out[k] = float(int16_t(Le16(src + 2 * k))) / 32767.0f;
      break;
    case 24:
      for (size_t k = 0; k < count; ++k) {
        const uint8_t* p = src + 3 * k;
        // The three bytes go to the top of the word so that their sign bit lands in bit 31: 00 00
        // C0 becomes 0xC0000000, which is -2^30 and gives -0.5.
        const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
        out[k] = float(v) * kTwoPowMinus31;
      }
      break;
    case 32:
      if (tag == kTagPcm) {
        for (size_t k = 0; k < count; ++k) out[k] = float(int32_t(Le32(src + 4 * k))) * kTwoPowMinus31;
      } else if (count > 0) {  // an empty wave has no buffers at all
        std::memcpy(out, src, count * 4);
      }
      break;
    default: break;
  }
}

namespace {

// The sequential reader's header over the first bytes of a file of `fileSize` bytes: the
// status and, on 2, the format and where the samples lie.
struct DirectHeader {
  uint16_t tag = 0, channels = 0, bits = 0;
  int32_t rate = 0;
  uint64_t dataAt = 0, count = 0;
};
// The longest header accepted: 20 bytes up to the "fmt " size, 16 of format, 14 of extra size and
// "fact" chunk, 8 of "data" id and size.
constexpr size_t kDirectHeaderBytes = 20 + 16 + 14 + 8;

int ParseDirectHeader(const uint8_t* d, size_t size, uint64_t fileSize, DirectHeader* h) {
  size_t at = 0;
  auto take = [&](size_t n) -> const uint8_t* {
    // `at` never passes `size`, so the subtraction cannot wrap; a short input gives null and the
    // callers below answer 3.
    if (size - at < n) return nullptr;
    const uint8_t* p = d + at;
    at += n;
    return p;
  };
  const uint8_t* head = take(20);
  const uint8_t* fmt = head ? take(16) : nullptr;
  if (!fmt) return 3;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0 ||
      std::memcmp(head + 12, "fmt ", 4) != 0)
    return 3;
  const uint32_t fmtSize = Le32(head + 16);
  // The 14 bytes are the 2-byte extra size and the 12-byte "fact" chunk. The samples then start at
  // 58 instead of 44; with other sizes the "data" test below decides.
  if (fmtSize == 18 && !take(14)) return 3;
  const uint8_t* data = take(8);
  if (!data) return 3;
  h->tag = Le16(fmt);
  h->channels = Le16(fmt + 2);
  h->bits = Le16(fmt + 14);
  if (std::memcmp(data, "data", 4) != 0 || h->channels == 0 || h->bits == 0) return 3;
  if (!SupportedBits(h->bits)) return 4;
  const uint32_t dataSize = Le32(data + 4);
  // A size past the end of the file counts what the file holds.
  const uint64_t held = fileSize > at ? fileSize - at : 0;
  // Division drops a trailing partial sample: 7 bytes held at 16 bits count as 3 samples.
  h->count = std::min<uint64_t>(dataSize, held) / uint64_t(h->bits / 8);
  if (h->count == 0) return 3;
  h->rate = int32_t(Le32(fmt + 4));
  h->dataAt = at;
  return 2;
}

void Fill(Decoded* out, const DirectHeader& h) {
  out->rate = h.rate;
  out->channels = h.channels;
  out->tag = h.tag;
  out->bits = h.bits;
}

}  // namespace

int LoadDirectBytes(const uint8_t* d, size_t size, Decoded* out) {
  DirectHeader h;
  // The buffer is the whole file here, so its size serves as both limits and the count cannot
  // reach past the bytes given.
  const int status = ParseDirectHeader(d, size, size, &h);
  if (status != 2) return status;
  const size_t bytes = size_t(h.count) * (h.bits / 8);
  out->samples.assign(size_t(h.count), 0.0f);
  Decode(d + h.dataAt, size_t(h.count), h.bits, h.tag, out->samples.data());
  out->raw.assign(d + h.dataAt, d + h.dataAt + bytes);
  Fill(out, h);
  return 2;
}

WaveSource::~WaveSource() {
  if (m_fd >= 0) ::close(m_fd);
}

size_t WaveSource::ReadBytes(uint8_t* to, size_t n) {
  if (m_file) {
    uint32_t got = 0;
    m_file->Read(to, uint32_t(n), &got);
    return got;
  }
  size_t got = 0;
  while (m_fd >= 0 && got < n) {
    // pread may give fewer bytes than asked, hence the loop. It takes its offset from m_at, which
    // must advance with each piece; end of file or an error leaves a short count.
    const ssize_t r = ::pread(m_fd, to + got, n - got, off_t(m_at));
    if (r <= 0) break;
    got += size_t(r);
    m_at += uint64_t(r);
  }
  return got;
}

// Must agree with what DecodeInto writes, since callers size the output by it: 5 stereo samples
// map to 2 mono ones, the fifth being dropped.
uint64_t WaveSource::MappedCount(int32_t to) const {
  if (channels == 2 && to == 1) return count / 2;
  if (channels == 1 && to == 2) return count * 2;
  return count;
}

void WaveSource::DecodeInto(int32_t to, float* out) {
  const size_t bps = size_t(bits / 8);
  const bool down = channels == 2 && to == 1, up = channels == 1 && to == 2;
  // An even number of samples per block: a stereo frame never straddles two blocks.
  constexpr size_t kBlock = size_t(1) << 16;
  std::vector<uint8_t> raw(kBlock * bps);
  std::vector<float> f(kBlock);
  const uint64_t total = down ? count / 2 * 2 : count;  // a lone last sample is dropped
  for (uint64_t done = 0; done < total;) {
    const size_t n = size_t(std::min<uint64_t>(kBlock, total - done));
    const size_t got = ReadBytes(raw.data(), n * bps);
    // The buffer still holds the previous block's bytes, so the part a short read left unfilled is
    // cleared before decoding; otherwise old samples would be repeated.
    std::fill(raw.begin() + std::ptrdiff_t(got), raw.begin() + std::ptrdiff_t(n * bps), 0);
    Decode(raw.data(), n, bits, tag, f.data());
    if (down) {
      // `done` counts source samples, so a second block at 65536 writes from mono index 32768.
      float* o = out + done / 2;
      for (size_t i = 0; i < n / 2; ++i) {
        if (bits == 16) {
          // The sum is made in 32-bit integers, where two 16-bit values cannot overflow, and 65534
          // is 2 x 32767: 32767 and 32767 give exactly 1.0.
          const int32_t l = int16_t(Le16(&raw[4 * i])), r = int16_t(Le16(&raw[4 * i + 2]));
          o[i] = float(l + r) / 65534.0f;
        } else {
          o[i] = (f[2 * i] + f[2 * i + 1]) * 0.5f;
        }
      }
    } else if (up) {
      float* o = out + done * 2;
      for (size_t i = 0; i < n; ++i) o[2 * i] = o[2 * i + 1] = f[i];
    } else {
      std::memcpy(out + done, f.data(), n * 4);
    }
    done += n;
  }
}

int OpenDirect(const std::string& path, WaveSource* out) {
  const int fd = qv::OpenRegularFileForReading(path);
  if (fd < 0) return 3;
  struct stat st {};
  // A failed fstat counts as an empty file, which the header parser turns into status 3.
  const uint64_t fileSize = ::fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
  // The header alone: a large file that is not a wave is refused after reading 58 bytes.
  uint8_t head[kDirectHeaderBytes];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t r = ::pread(fd, head + got, sizeof head - got, off_t(got));
    if (r <= 0) break;
    got += size_t(r);
  }
  DirectHeader h;
  const int status = ParseDirectHeader(head, got, fileSize, &h);
  if (status != 2) {
    ::close(fd);
    return status;
  }
  out->rate = h.rate;
  out->channels = h.channels;
  out->tag = h.tag;
  out->bits = h.bits;
  out->count = h.count;
  // From here the source owns the descriptor and its destructor closes it; the failure path above
  // has to close it by hand.
  out->m_fd = fd;
  out->m_at = h.dataAt;
  return 2;
}

int OpenChunks(WaveFile& file, const WaveFormat& f, WaveSource* out) {
  if (!SupportedBits(f.bits)) return 4;
  out->rate = int32_t(f.samplesPerSec);
  out->channels = f.channels;
  out->tag = EffectiveTag(f);
  out->bits = f.bits;
  // The count comes from the bytes held, not from the size the chunk announces. The WaveFile is
  // only borrowed: m_fd stays -1, so the destructor closes nothing.
  out->count = file.HeldSize() / uint32_t(f.bits / 8);
  out->m_file = &file;
  file.Rewind();
  return 2;
}

namespace {

// The samples of a source into a Decoded (floats and the sample bytes they came from).
int DecodeAll(WaveSource& src, Decoded* out) {
  // Tested before either buffer is sized. The limit applies to the floats, so a 16-bit file is
  // refused at about half that size on disk.
  if (src.count * 4 > kMaxWaveBytes) return 3;
  out->rate = src.rate;
  out->channels = src.channels;
  out->tag = src.tag;
  out->bits = src.bits;
  const size_t bytes = size_t(src.count) * size_t(src.bits / 8);
  // Zero-filled first, so bytes that ReadBytes cannot deliver decode as 0 samples.
  out->raw.assign(bytes, 0);
  src.ReadBytes(out->raw.data(), bytes);
  out->samples.assign(size_t(src.count), 0.0f);
  Decode(out->raw.data(), size_t(src.count), src.bits, src.tag, out->samples.data());
  return 2;
}

}  // namespace

int LoadDirect(const std::string& path, Decoded* out) {
  WaveSource src;
  const int status = OpenDirect(path, &src);
  if (status != 2) return status;
  return DecodeAll(src, out);
}

int LoadChunks(const std::string& path, Decoded* out) {
  // Declared before the source that points to it, so it is destroyed after it.
  WaveFile w;
  WaveFormat f;
  if (w.Open(path, &f, 1) != 0) return 3;
  WaveSource src;
  const int status = OpenChunks(w, f, &src);
  if (status != 2) return status;
  return DecodeAll(src, out);
}

std::vector<float> MapChannels(const Decoded& d, int32_t channels) {
  const size_t n = d.samples.size();
  if (d.channels == 2 && channels == 1) {
    std::vector<float> v(n / 2);
    for (size_t i = 0; i < v.size(); ++i) {
      // The integer average needs the original bytes; a Decoded whose raw bytes do not cover this
      // frame falls back to its floats.
      if (d.bits == 16 && d.raw.size() >= 4 * i + 4) {
        const int32_t l = int16_t(Le16(&d.raw[4 * i])), r = int16_t(Le16(&d.raw[4 * i + 2]));
        v[i] = float(l + r) / 65534.0f;
      } else {
        v[i] = (d.samples[2 * i] + d.samples[2 * i + 1]) * 0.5f;
      }
    }
    return v;
  }
  if (d.channels == 1 && channels == 2) {
    std::vector<float> v(n * 2);
    for (size_t i = 0; i < n; ++i) v[2 * i] = v[2 * i + 1] = d.samples[i];
    return v;
  }
  return d.samples;
}

bool VawtHeader(const uint8_t* d, size_t size, int32_t* per, int32_t* waves) {
  if (size < 12 || std::memcmp(d, "vawt", 4) != 0) return false;
  const int32_t p = int32_t(Le32(d + 4));
  const int16_t w = int16_t(Le16(d + 8));
  const int64_t total = int64_t(p) * int64_t(w);
  // The 64-bit product cannot overflow, and size - 12 cannot wrap after the first test. For
  // example, 256 samples x 64 waves need 65536 bytes of floats, so a file of at least 65548.
  if (p <= 0 || w <= 0 || total > INT32_MAX / 4 || uint64_t(total) * 4 > size - 12) return false;
  *per = p;
  *waves = w;
  return true;
}

WriteFormat ParseWriteFormat(const std::string& t) {
  if (t == "float32") return {kTagFloat, 32};
  if (t == "int24") return {kTagPcm, 24};
  if (t == "int32") return {kTagPcm, 32};
  return {kTagPcm, 16};
}

bool EncodeHeader(size_t n, int32_t channels, int32_t rate, WriteFormat f, std::vector<uint8_t>* out) {
  const bool isFloat = f.tag == kTagFloat;
  const uint32_t headerTail = 36 + (isFloat ? 14 : 0);  // the RIFF size counts all but 8 bytes
  // 64 bits: n x bits / 8 of a long take passes 32 bits; such a take is refused, not wrapped.
  if (n > (uint64_t(UINT32_MAX) - headerTail) * 8 / uint64_t(f.bits)) return false;
  const uint64_t bytes = uint64_t(n) * uint64_t(f.bits) / 8;
  if (bytes + headerTail > UINT32_MAX) return false;
  const uint32_t align = uint32_t(f.bits) * uint32_t(channels) / 8;
  std::vector<uint8_t>& v = *out;
  v.clear();
  PutTag(v, "RIFF");
  Put32(v, uint32_t(bytes + headerTail));
  PutTag(v, "WAVE");
  PutTag(v, "fmt ");
  Put32(v, isFloat ? 18 : 16);
  Put16(v, f.tag);
  Put16(v, uint32_t(channels));
  Put32(v, uint32_t(rate));
  Put32(v, align * uint32_t(rate));
  Put16(v, align);
  Put16(v, uint32_t(f.bits));
  if (isFloat) {
    Put16(v, 0);
    PutTag(v, "fact");
    Put32(v, 4);
    Put32(v, uint32_t(n));
  }
  PutTag(v, "data");
  Put32(v, uint32_t(bytes));
  return true;
}

// Appends without touching what is there, so a long take can be encoded in several calls after one
// header.
void EncodeSamples(const float* s, size_t n, WriteFormat f, std::vector<uint8_t>* out) {
  std::vector<uint8_t>& v = *out;
  const bool isFloat = f.tag == kTagFloat;
  v.reserve(v.size() + n * size_t(f.bits / 8));
  for (size_t k = 0; k < n; ++k) {
    const double x = s[k];
    switch (f.bits) {
      // Half is added and the result cut toward zero: 0.5 gives 16383.5 + 0.5 = 16384, and 1.0
      // gives 32767.5, which clips to 32767.
      case 16: Put16(v, uint32_t(ClipTrunc(x * 32767.0 + 0.5, -32768.0, 32767.0))); break;
      case 24: {
        // Scales to the full 32-bit range and writes the upper three bytes, the reverse of Decode:
        // 0.5 becomes 0x40000000, written as 00 00 40. No half is added, and the low byte is
        // dropped.
        const uint32_t i = uint32_t(ClipTrunc(x * 256.0 * 8388608.0, -2147483648.0, 2147483647.0));
        v.push_back(uint8_t(i >> 8));
        v.push_back(uint8_t(i >> 16));
        v.push_back(uint8_t(i >> 24));
        break;
      }
      default:
        if (isFloat) {
          const uint8_t* p = reinterpret_cast<const uint8_t*>(s + k);
          v.insert(v.end(), p, p + 4);
        } else {
          Put32(v, uint32_t(ClipTrunc(x * 2147483648.0 + 0.5, -2147483648.0, 2147483647.0)));
        }
        break;
    }
  }
}

std::vector<uint8_t> EncodeFile(const float* s, size_t n, int32_t channels, int32_t rate, WriteFormat f) {
  std::vector<uint8_t> v;
  if (!EncodeHeader(n, channels, rate, f, &v)) return {};
  EncodeSamples(s, n, f, &v);
  return v;
}

}  // namespace wavecodec

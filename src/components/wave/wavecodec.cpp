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
  if (std::isnan(x)) return 0;
  if (x <= lo) return int64_t(lo);
  if (x >= hi) return int64_t(hi);
  return int64_t(std::trunc(x));
}

}  // namespace

uint16_t EffectiveTag(const WaveFormat& f) {
  if (f.tag == kTagExtensible && f.extra.size() >= 8) return Le16(f.extra.data() + 6);
  return f.tag;
}

void Decode(const uint8_t* src, size_t count, int bits, uint16_t tag, float* out) {
  switch (bits) {
    case 16:
      for (size_t k = 0; k < count; ++k) out[k] = float(int16_t(Le16(src + 2 * k))) / 32767.0f;
      break;
    case 24:
      for (size_t k = 0; k < count; ++k) {
        const uint8_t* p = src + 3 * k;
        const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
        out[k] = float(v) * kTwoPowMinus31;
      }
      break;
    case 32:
      if (tag == kTagPcm) {
        for (size_t k = 0; k < count; ++k) out[k] = float(int32_t(Le32(src + 4 * k))) * kTwoPowMinus31;
      } else {
        std::memcpy(out, src, count * 4);
      }
      break;
    default: break;
  }
}

int LoadDirectBytes(const uint8_t* d, size_t size, Decoded* out) {
  size_t at = 0;
  auto take = [&](size_t n) -> const uint8_t* {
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
  if (fmtSize == 18 && !take(14)) return 3;
  const uint8_t* data = take(8);
  if (!data) return 3;
  const uint16_t tag = Le16(fmt), channels = Le16(fmt + 2), bits = Le16(fmt + 14);
  if (std::memcmp(data, "data", 4) != 0 || channels == 0 || bits == 0) return 3;
  if (!SupportedBits(bits)) return 4;
  const uint32_t dataSize = Le32(data + 4);
  // A size past the end of the file counts what the file holds.
  const size_t count = std::min<size_t>(dataSize, size - at) / (bits / 8);
  if (count == 0) return 3;
  out->samples.assign(count, 0.0f);
  Decode(d + at, count, bits, tag, out->samples.data());
  out->raw.assign(d + at, d + at + count * (bits / 8));
  out->rate = int32_t(Le32(fmt + 4));
  out->channels = channels;
  out->tag = tag;
  out->bits = bits;
  return 2;
}

int LoadDirect(const std::string& path, Decoded* out) {
  const int fd = qv::OpenRegularFileForReading(path);
  if (fd < 0) return 3;
  std::vector<uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  bytes.resize(got);
  return LoadDirectBytes(bytes.data(), bytes.size(), out);
}

int LoadChunks(const std::string& path, Decoded* out) {
  WaveFile w;
  WaveFormat f;
  if (w.Open(path, &f, 1) != 0) return 3;
  if (!SupportedBits(f.bits)) return 4;
  const uint16_t tag = EffectiveTag(f);
  const size_t count = w.HeldSize() / (f.bits / 8);
  std::vector<uint8_t> raw(count * (f.bits / 8), 0);
  uint32_t got = 0;
  w.Rewind();
  if (!raw.empty()) w.Read(raw.data(), uint32_t(raw.size()), &got);
  out->samples.assign(count, 0.0f);
  Decode(raw.data(), count, f.bits, tag, out->samples.data());
  out->raw = std::move(raw);
  out->rate = int32_t(f.samplesPerSec);
  out->channels = f.channels;
  out->tag = tag;
  out->bits = f.bits;
  return 2;
}

std::vector<float> MapChannels(const Decoded& d, int32_t channels) {
  const size_t n = d.samples.size();
  if (d.channels == 2 && channels == 1) {
    std::vector<float> v(n / 2);
    for (size_t i = 0; i < v.size(); ++i) {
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

std::vector<uint8_t> EncodeFile(const float* s, size_t n, int32_t channels, int32_t rate, WriteFormat f) {
  const bool isFloat = f.tag == kTagFloat;
  const uint32_t bytes = uint32_t(n) * uint32_t(f.bits) / 8;
  const uint32_t align = uint32_t(f.bits) * uint32_t(channels) / 8;
  std::vector<uint8_t> v;
  v.reserve(58 + bytes);
  PutTag(v, "RIFF");
  Put32(v, bytes + 36 + (isFloat ? 14 : 0));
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
  Put32(v, bytes);
  for (size_t k = 0; k < n; ++k) {
    const double x = s[k];
    switch (f.bits) {
      case 16: Put16(v, uint32_t(ClipTrunc(x * 32767.0 + 0.5, -32768.0, 32767.0))); break;
      case 24: {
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
  return v;
}

}  // namespace wavecodec

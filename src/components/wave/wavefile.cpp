/*
 * Opens a RIFF WAVE file, finds its format and data chunks and hands out the data bytes in
 * sequence. Open resets all state, walks the chunks and ends in Rewind, which sets the position
 * and the remaining count that Read then consumes together. Any failure after the file is opened
 * goes through Fail, so no half-open file is left behind.
 */
#include "components/wave/wavefile.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/textfile.h"

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool ReadExact(std::FILE* f, void* to, size_t n) { return std::fread(to, 1, n, f) == n; }

bool Seek(std::FILE* f, uint64_t at) { return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0; }

// Looks for a chunk with the id from `from` up to `end` (chunks are padded to even sizes).
// On success the file stands at the chunk's first data byte.
bool FindChunk(std::FILE* f, uint64_t from, uint64_t end, const char* id, uint32_t* size, uint64_t* start) {
  uint64_t at = from;
  // A chunk needs its 8-byte header inside the form; its data may still run past the end, which
  // callers handle.
  while (at + 8 <= end) {
    uint8_t h[8];
    if (!Seek(f, at) || !ReadExact(f, h, 8)) return false;
    const uint32_t n = Le32(h + 4);
    if (std::memcmp(h, id, 4) == 0) {
      *size = n;
      *start = at + 8;
      return true;
    }
    // Computed in 64 bits so a huge size cannot wrap and loop. A 5-byte chunk at 12 puts the next
    // one at 12 + 8 + 5 + 1 = 26.
    at += 8 + uint64_t(n) + (n & 1);
  }
  return false;
}

}  // namespace

WaveFile::~WaveFile() {
  Close();
  m_hasFormat = false;
}

int32_t WaveFile::Fail() {
  Close();
  m_hasFormat = false;
  return kFail;
}

int32_t WaveFile::Open(const std::string& path, WaveFormat* format, int mode) {
  // Done before the arguments are checked, so even a refused call drops the file opened earlier.
  Close();
  m_hasFormat = false;
  m_format = WaveFormat{};
  m_dataSize = m_remaining = m_heldSize = 0;
  if (mode != 1 || path.empty()) return kInvalidArg;
  // Only a regular file: a FIFO or a device would block the loading thread or never end.
  const int fd = qv::OpenRegularFileForReading(path);
  if (fd < 0) return kFail;
  // On success the stream owns the descriptor and fclose closes both.
  m_file = fdopen(fd, "rb");
  if (!m_file) {
    ::close(fd);
    return kFail;
  }
  if (fseeko(m_file, 0, SEEK_END) != 0) return Fail();
  const off_t fileSize = ftello(m_file);
  if (fileSize < 12) return Fail();
  uint8_t riff[12];
  if (!Seek(m_file, 0) || !ReadExact(m_file, riff, 12)) return Fail();
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return Fail();
  // The RIFF size leaves out its first 8 bytes. Adding them in 64 bits avoids a wrap, and the
  // smaller value keeps the search within the real file.
  m_formEnd = std::min<uint64_t>(uint64_t(fileSize), uint64_t(Le32(riff + 4)) + 8);

  uint32_t fmtSize = 0;
  uint64_t fmtStart = 0;
  if (!FindChunk(m_file, 12, m_formEnd, "fmt ", &fmtSize, &fmtStart) || fmtSize < 16) return Fail();
  uint8_t f[16];
  if (!ReadExact(m_file, f, 16)) return Fail();
  m_format.tag = Le16(f);
  m_format.channels = Le16(f + 2);
  m_format.samplesPerSec = Le32(f + 4);
  m_format.bytesPerSec = Le32(f + 8);
  m_format.blockAlign = Le16(f + 12);
  m_format.bits = Le16(f + 14);
  if (m_format.tag != 1 && fmtSize >= 18) {
    uint8_t e[2];
    if (!ReadExact(m_file, e, 2)) return Fail();
    m_format.extraSize = Le16(e);
    // The extra bytes belong to the chunk: a size field reaching past it is a damaged file.
    if (uint64_t(m_format.extraSize) + 18 > fmtSize) return Fail();
    m_format.extra.resize(m_format.extraSize);
    if (m_format.extraSize && !ReadExact(m_file, m_format.extra.data(), m_format.extraSize)) return Fail();
  }

  uint64_t dataStart = 0;
  // The search starts again at 12, so a data chunk placed before the format chunk is found too.
  if (!FindChunk(m_file, 12, m_formEnd, "data", &m_dataSize, &dataStart)) return Fail();
  m_dataStart = dataStart;
  // With 1000 bytes announced at offset 44 of a 544-byte file, 500 are held. The result never
  // exceeds m_dataSize, so it fits 32 bits.
  m_heldSize = uint32_t(std::min<uint64_t>(m_dataSize, uint64_t(fileSize) > dataStart ? uint64_t(fileSize) - dataStart : 0));
  m_hasFormat = true;
  if (format) *format = m_format;
  return Rewind();
}

int32_t WaveFile::Rewind() {
  if (!m_file) return kNotOpen;
  if (!Seek(m_file, m_dataStart)) return kFail;
  // Restores the announced size, not the held one, so on a truncated file Read meets the end of
  // the file while bytes still remain.
  m_remaining = m_dataSize;
  return 0;
}

int32_t WaveFile::Read(uint8_t* buffer, uint32_t bytes, uint32_t* read) {
  // Cleared before any early return, so a caller that ignores the status still sees 0 bytes.
  if (read) *read = 0;
  if (!m_file) return kNotOpen;
  if (!buffer && bytes) return kInvalidArg;
  // Stops at the end of the data chunk, so chunks after it are not delivered as samples. A short
  // or empty read still answers 0; only the count tells.
  const uint32_t want = std::min(bytes, m_remaining);
  const size_t got = want ? std::fread(buffer, 1, want, m_file) : 0;
  m_remaining -= uint32_t(got);
  if (read) *read = uint32_t(got);
  return 0;
}

int32_t WaveFile::Close() {
  if (m_file) std::fclose(m_file);
  // Cleared so that a second Close, such as the destructor's, does nothing.
  m_file = nullptr;
  return 0;
}

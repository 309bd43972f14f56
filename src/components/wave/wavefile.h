// Reader of RIFF wave files: finds the "fmt " and "data" chunks of a "RIFF"/"WAVE" form and
// hands out the sample bytes of the "data" chunk, never past its end nor past the file's.
// Every operation answers 0 on success or a failure code (callers test only for 0).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The "fmt " record: 16 bytes, then (for tags other than 1) the extra size and its bytes.
struct WaveFormat {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t bytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
  uint16_t extraSize = 0;
  std::vector<uint8_t> extra;
};

class WaveFile {
 public:
  static constexpr int32_t kFail = int32_t(0x80004005);
  static constexpr int32_t kInvalidArg = int32_t(0x80070057);
  static constexpr int32_t kNotOpen = int32_t(0x800401F0);

  WaveFile() = default;
  ~WaveFile();
  WaveFile(const WaveFile&) = delete;
  WaveFile& operator=(const WaveFile&) = delete;

  // Opens a file for reading (mode 1, the only mode): header, format and "data" chunk. On
  // success `format` (may be null) receives a copy of the format record.
  int32_t Open(const std::string& path, WaveFormat* format, int mode);
  // Bytes of the "data" chunk as its header gives them.
  uint32_t GetSize() const { return m_dataSize; }
  // Bytes of the "data" chunk the file really holds (the size field may promise more).
  uint32_t HeldSize() const { return m_heldSize; }
  // Back to the first sample byte.
  int32_t Rewind();
  // Copies up to `bytes` sample bytes; *read (may be null) gets the count copied.
  int32_t Read(uint8_t* buffer, uint32_t bytes, uint32_t* read);
  int32_t Close();
  // The format record of the open file, or null.
  const WaveFormat* Format() const { return m_hasFormat ? &m_format : nullptr; }

 private:
  int32_t Fail();
  std::FILE* m_file = nullptr;
  WaveFormat m_format;
  bool m_hasFormat = false;
  uint64_t m_dataStart = 0;   // file offset of the first sample byte
  uint32_t m_dataSize = 0;    // size field of the "data" chunk
  uint32_t m_heldSize = 0;    // the part of it inside the file
  uint32_t m_remaining = 0;   // sample bytes not yet handed out
  uint64_t m_formEnd = 0;     // end of the RIFF form within the file
};

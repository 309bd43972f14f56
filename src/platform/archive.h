// Binary archives in the class library's byte layout, over a growable memory file or
// a disk file. Little-endian, no padding, no tags: fields back to back.
#pragma once
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

// Thrown by archives and files. Callers on the loading road catch it and report.
class CArchiveException : public std::runtime_error {
 public:
  enum Cause { none = 0, generic = 1, readOnly = 2, endOfFile = 3, writeOnly = 4, badIndex = 5,
               badClass = 6, badSchema = 7, fileError = 8 };
  CArchiveException(Cause cause, const std::string& what) : std::runtime_error(what), m_cause(cause) {}
  Cause m_cause;
};

// A seekable byte stream.
class CFileBase {
 public:
  enum SeekPosition { begin = 0, current = 1, end = 2 };
  virtual ~CFileBase() = default;
  // Reads up to n bytes; answers how many were read (fewer only at the end).
  virtual size_t Read(void* buf, size_t n) = 0;
  virtual void Write(const void* buf, size_t n) = 0;
  virtual uint64_t Seek(int64_t off, SeekPosition from) = 0;
  virtual uint64_t GetPosition() const = 0;
  virtual uint64_t GetLength() const = 0;
  virtual void SetLength(uint64_t len) = 0;
  virtual void Flush() {}
  uint64_t SeekToBegin() { return Seek(0, begin); }
  uint64_t SeekToEnd() { return Seek(0, end); }
};

// Growable memory file. Owns its buffer unless a caller's buffer is attached
// without growth (grow step 0), in which case writing past its size throws.
class CMemFile : public CFileBase {
 public:
  explicit CMemFile(size_t growBytes = 1024);
  CMemFile(const void* data, size_t size);  // copies the bytes, read/write
  ~CMemFile() override;
  CMemFile(const CMemFile&) = delete;
  CMemFile& operator=(const CMemFile&) = delete;

  size_t Read(void* buf, size_t n) override;
  void Write(const void* buf, size_t n) override;
  uint64_t Seek(int64_t off, SeekPosition from) override;
  uint64_t GetPosition() const override { return m_pos; }
  uint64_t GetLength() const override { return m_len; }
  void SetLength(uint64_t len) override;

  // Attaches a caller's buffer of `size` bytes holding `size` bytes of data. With
  // growBytes 0 the buffer stays the caller's and is never reallocated or freed.
  void Attach(uint8_t* buf, size_t size, size_t growBytes = 0);
  // Gives the buffer to the caller (who frees it with std::free when it was ours)
  // and leaves the file empty. Answers the buffer; *length gets the data length.
  uint8_t* Detach(size_t* length = nullptr);

  const uint8_t* data() const { return m_buf; }
  uint8_t* data() { return m_buf; }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(m_buf, m_buf + m_len); }
  size_t growBytes() const { return m_grow; }

 private:
  void Reserve(size_t need);
  void FreeOwned();
  uint8_t* m_buf = nullptr;
  size_t m_cap = 0;
  size_t m_len = 0;
  size_t m_pos = 0;
  size_t m_grow;
  bool m_owned = true;
};

// Disk file through stdio. Open throws CArchiveException(fileError) on failure; so do
// Write, Flush, Sync and Close when the system refuses the data (full disk, size limit),
// with the system's reason in the text. The destructor closes without a report.
class CDiskFile : public CFileBase {
 public:
  enum OpenFlags { modeRead = 0, modeWrite = 1, modeReadWrite = 2, modeCreate = 0x1000 };
  CDiskFile(const std::string& path, int flags);
  ~CDiskFile() override;
  CDiskFile(const CDiskFile&) = delete;
  CDiskFile& operator=(const CDiskFile&) = delete;

  size_t Read(void* buf, size_t n) override;
  void Write(const void* buf, size_t n) override;
  uint64_t Seek(int64_t off, SeekPosition from) override;
  uint64_t GetPosition() const override;
  uint64_t GetLength() const override;
  void SetLength(uint64_t len) override;
  void Flush() override;
  // Flush, then make the data durable (fsync) before a caller moves the file into place.
  void Sync();
  void Close();
  const std::string& path() const { return m_path; }

 private:
  [[noreturn]] void Fail(const char* what) const;
  std::FILE* m_f = nullptr;
  std::string m_path;
};

// Archive in store or load mode over a file. Reading past the end throws
// CArchiveException(endOfFile); writing in load mode throws readOnly.
class CArchive {
 public:
  enum Mode { store = 0, load = 1 };
  CArchive(CFileBase* file, Mode mode) : m_file(file), m_mode(mode) {}

  bool IsStoring() const { return m_mode == store; }
  bool IsLoading() const { return m_mode == load; }
  CFileBase* GetFile() const { return m_file; }
  void Flush() { m_file->Flush(); }

  // Schematic file version carried for readers that need it (115 when written here).
  int m_nFileVersion = 115;

  void Write(const void* buf, size_t n);
  // Reads exactly n bytes or throws endOfFile.
  void Read(void* buf, size_t n);
  // Reads up to n bytes, answering how many were read.
  size_t ReadSome(void* buf, size_t n);
  // Bytes left to read (length minus position).
  uint64_t Remaining() const;

  CArchive& operator<<(uint8_t v) { return Put(v); }
  CArchive& operator<<(int8_t v) { return Put(v); }
  CArchive& operator<<(char v) { return Put(v); }
  CArchive& operator<<(uint16_t v) { return Put(v); }
  CArchive& operator<<(int16_t v) { return Put(v); }
  CArchive& operator<<(uint32_t v) { return Put(v); }
  CArchive& operator<<(int32_t v) { return Put(v); }
  CArchive& operator<<(uint64_t v) { return Put(v); }
  CArchive& operator<<(int64_t v) { return Put(v); }
  CArchive& operator<<(float v) { return Put(v); }
  CArchive& operator<<(double v) { return Put(v); }
  CArchive& operator<<(bool v) { return Put(uint8_t(v ? 1 : 0)); }
  CArchive& operator<<(const std::string& s) { WriteString(s); return *this; }
  CArchive& operator<<(const char* s) { WriteString(s); return *this; }

  CArchive& operator>>(uint8_t& v) { return Get(v); }
  CArchive& operator>>(int8_t& v) { return Get(v); }
  CArchive& operator>>(char& v) { return Get(v); }
  CArchive& operator>>(uint16_t& v) { return Get(v); }
  CArchive& operator>>(int16_t& v) { return Get(v); }
  CArchive& operator>>(uint32_t& v) { return Get(v); }
  CArchive& operator>>(int32_t& v) { return Get(v); }
  CArchive& operator>>(uint64_t& v) { return Get(v); }
  CArchive& operator>>(int64_t& v) { return Get(v); }
  CArchive& operator>>(float& v) { return Get(v); }
  CArchive& operator>>(double& v) { return Get(v); }
  CArchive& operator>>(bool& v) { uint8_t b; Get(b); v = b != 0; return *this; }
  CArchive& operator>>(std::string& s) { s = ReadString(); return *this; }

  // The class library's string record: length < 255 as one byte; else 0xFF and a
  // 16-bit length when < 0xFFFE; else 0xFF, 0xFFFF and a 32-bit length; then the bytes.
  void WriteString(const std::string& s);
  // Reads a string record. A record announced by 0xFF 0xFFFE holds UTF-16 text,
  // which is converted to the code page.
  std::string ReadString();
  // Length prefix alone (as written before string bytes or UTF-16 units).
  void WriteStringLength(uint32_t len);

 private:
  template <class T> CArchive& Put(T v) {
    uint8_t b[sizeof(T)];
    __builtin_memcpy(b, &v, sizeof(T));  // x86-64 is little-endian, as the format
    Write(b, sizeof(T));
    return *this;
  }
  template <class T> CArchive& Get(T& v) {
    uint8_t b[sizeof(T)];
    Read(b, sizeof(T));
    __builtin_memcpy(&v, b, sizeof(T));
    return *this;
  }
  CFileBase* m_file;
  Mode m_mode;
};

}  // namespace qv

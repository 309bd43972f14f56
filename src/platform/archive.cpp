/*
 * Stores and loads binary records over a byte stream that is either a growable memory buffer or a
 * stdio file. CArchive keeps no position of its own: it passes bytes straight to the file it was
 * given, so direct calls on that file move the archive too. The files report a short read as a
 * smaller count, and CArchive::Read turns that into an exception. Strings carry a length prefix
 * whose escape values tell how many length bytes follow and whether the text is UTF-16.
 */
#include "platform/archive.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"

namespace qv {

// ---- CMemFile ----

CMemFile::CMemFile(size_t growBytes) : m_grow(growBytes ? growBytes : 1024) {}

CMemFile::CMemFile(const void* data, size_t size) : m_grow(1024) {
  Reserve(size);
  if (size) std::memcpy(m_buf, data, size);
  m_len = size;
}

CMemFile::~CMemFile() { FreeOwned(); }

// Leaves an empty file marked as owning: with a null buffer, the next Reserve can use realloc as a
// plain allocation. An attached buffer is let go of but not freed.
void CMemFile::FreeOwned() {
  if (m_owned) std::free(m_buf);
  m_buf = nullptr;
  m_cap = m_len = m_pos = 0;
  m_owned = true;
}

// Rounds the need up to a multiple of the grow step, or doubles the capacity if that is larger.
// With step 1024, a need of 1500 from empty gives 2048; a need of 4100 at capacity 4096 rounds to
// 5120, so doubling wins with 8192.
void CMemFile::Reserve(size_t need) {
  if (need <= m_cap) return;
  if (!m_owned && m_grow == 0)
    throw CArchiveException(CArchiveException::fileError, "CMemFile: attached buffer is full");
  size_t step = m_grow ? m_grow : 1024;
  size_t cap = (need + step - 1) / step * step;
  if (cap < m_cap * 2 && m_cap * 2 >= need) cap = m_cap * 2;  // amortise large streams
  uint8_t* nb = static_cast<uint8_t*>(m_owned ? std::realloc(m_buf, cap) : std::malloc(cap));
  if (!nb) throw std::bad_alloc();
  // A caller's buffer must not go to realloc, so its data is copied into a new block that the file
  // owns from here on.
  if (!m_owned && m_len) std::memcpy(nb, m_buf, m_len);
  m_buf = nb;
  m_cap = cap;
  m_owned = true;
}

size_t CMemFile::Read(void* buf, size_t n) {
  if (m_pos >= m_len) return 0;
  size_t k = std::min(n, m_len - m_pos);
  std::memcpy(buf, m_buf + m_pos, k);
  m_pos += k;
  return k;
}

void CMemFile::Write(const void* buf, size_t n) {
  if (!n) return;
  // Comes before any change, so if it throws, data, length and position are as they were.
  Reserve(m_pos + n);
  // A seek may have gone past the end; the gap is zeroed so no stale bytes show. With length 4 and
  // position 10, bytes 4 to 9 become zero before the data lands.
  if (m_pos > m_len) std::memset(m_buf + m_len, 0, m_pos - m_len);
  std::memcpy(m_buf + m_pos, buf, n);
  m_pos += n;
  if (m_pos > m_len) m_len = m_pos;
}

// Only a position before the start is refused. One past the end is kept: Read then returns 0, and
// Write fills the gap.
uint64_t CMemFile::Seek(int64_t off, SeekPosition from) {
  int64_t base = from == begin ? 0 : from == current ? int64_t(m_pos) : int64_t(m_len);
  int64_t p = base + off;
  if (p < 0) throw CArchiveException(CArchiveException::badIndex, "CMemFile: seek before start");
  m_pos = size_t(p);
  return m_pos;
}

// Growing zero-fills the new bytes; shrinking keeps the capacity and pulls the position back to
// the new end.
void CMemFile::SetLength(uint64_t len) {
  if (len > m_cap) Reserve(size_t(len));
  if (len > m_len) std::memset(m_buf + m_len, 0, size_t(len) - m_len);
  m_len = size_t(len);
  if (m_pos > m_len) m_pos = m_len;
}

void CMemFile::Attach(uint8_t* buf, size_t size, size_t growBytes) {
  FreeOwned();
  m_buf = buf;
  m_cap = m_len = size;
  m_pos = 0;
  m_grow = growBytes;
  m_owned = false;
}

uint8_t* CMemFile::Detach(size_t* length) {
  uint8_t* b = m_buf;
  if (length) *length = m_len;
  m_buf = nullptr;
  m_cap = m_len = m_pos = 0;
  m_owned = true;
  if (!m_grow) m_grow = 1024;
  return b;
}

// ---- CDiskFile ----

CDiskFile::CDiskFile(const std::string& path, int flags) : m_path(path) {
  const char* mode = "rb";
  int rw = flags & 3;
  // The create modes empty an existing file, while "r+b" keeps its contents and fails if the file
  // is absent.
  if (flags & modeCreate) mode = rw == modeReadWrite ? "w+b" : "wb";
  else if (rw == modeWrite) mode = "r+b";
  else if (rw == modeReadWrite) mode = "r+b";
  if (flags == modeRead) {
    // Read only regular files: opened without waiting (a FIFO would block an ordinary open)
    // and checked before a byte is read, so a FIFO, a device or a folder is refused at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      if (fd >= 0) ::close(fd);
      throw CArchiveException(CArchiveException::fileError,
                              "Cannot open file \"" + path + "\": " +
                                  (fd < 0 ? std::strerror(err)
                                          : S_ISFIFO(st.st_mode) ? "it is a FIFO"
                                          : S_ISDIR(st.st_mode)  ? "it is a folder"
                                                                 : "it is not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_f = ::fdopen(fd, "rb");
    if (!m_f) {
      const int err = errno;
      ::close(fd);
      // Restored so that the check below reports why fdopen failed, not what close left behind.
      errno = err;
    }
  } else {
    m_f = std::fopen(path.c_str(), mode);
  }
  if (!m_f)
    throw CArchiveException(CArchiveException::fileError,
                            "Cannot open file \"" + path + "\": " + std::strerror(errno));
}

CDiskFile::~CDiskFile() {
  if (m_f) std::fclose(m_f);  // no report here: a writer that cares calls Close
}

void CDiskFile::Fail(const char* what) const {
  const int err = errno;
  throw CArchiveException(CArchiveException::fileError,
                          std::string(what) + " \"" + m_path + "\": " + std::strerror(err));
}

void CDiskFile::Close() {
  if (!m_f) return;
  std::FILE* f = m_f;
  // Cleared before fclose, which ends the stream even when it fails; otherwise the destructor
  // would close it a second time after Fail throws.
  m_f = nullptr;
  // The last buffer is written here: a failure is a failed write.
  if (std::fclose(f) != 0) Fail("Cannot write file");
}

size_t CDiskFile::Read(void* buf, size_t n) { return m_f ? std::fread(buf, 1, n, m_f) : 0; }

void CDiskFile::Write(const void* buf, size_t n) {
  if (!m_f) throw CArchiveException(CArchiveException::fileError, "Cannot write file \"" + m_path + "\": closed");
  if (std::fwrite(buf, 1, n, m_f) != n) Fail("Cannot write file");
}

uint64_t CDiskFile::Seek(int64_t off, SeekPosition from) {
  int w = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
  if (!m_f || fseeko(m_f, off, w) != 0)
    throw CArchiveException(CArchiveException::badIndex, "Cannot seek in \"" + m_path + "\"");
  return GetPosition();
}

uint64_t CDiskFile::GetPosition() const { return m_f ? uint64_t(ftello(m_f)) : 0; }

// Measures by seeking to the end and back. The seek also writes out buffered data, so bytes not
// yet flushed are counted.
uint64_t CDiskFile::GetLength() const {
  if (!m_f) return 0;
  off_t cur = ftello(m_f);
  fseeko(m_f, 0, SEEK_END);
  off_t len = ftello(m_f);
  fseeko(m_f, cur, SEEK_SET);
  return uint64_t(len);
}

void CDiskFile::SetLength(uint64_t len) {
  if (!m_f) return;
  // Buffered bytes must reach the file first, or a later flush could write them after the resize
  // and undo a truncation.
  if (std::fflush(m_f) != 0) Fail("Cannot write file");
  if (ftruncate(fileno(m_f), off_t(len)) != 0) Fail("Cannot resize");
}

void CDiskFile::Flush() {
  if (m_f && std::fflush(m_f) != 0) Fail("Cannot write file");
}

void CDiskFile::Sync() {
  if (!m_f) return;
  // fsync covers only what the system already holds, so stdio's buffer has to be emptied
  // beforehand.
  Flush();
  if (fsync(fileno(m_f)) != 0) Fail("Cannot write file");
}

// ---- CArchive ----

void CArchive::Write(const void* buf, size_t n) {
  if (!IsStoring()) throw CArchiveException(CArchiveException::readOnly, "CArchive: write to a loading archive");
  m_file->Write(buf, n);
}

void CArchive::Read(void* buf, size_t n) {
  if (IsStoring()) throw CArchiveException(CArchiveException::writeOnly, "CArchive: read from a storing archive");
  if (m_file->Read(buf, n) != n)
    throw CArchiveException(CArchiveException::endOfFile, "CArchive: unexpected end of file");
}

size_t CArchive::ReadSome(void* buf, size_t n) { return m_file->Read(buf, n); }

uint64_t CArchive::Remaining() const {
  uint64_t len = m_file->GetLength(), pos = m_file->GetPosition();
  return pos < len ? len - pos : 0;
}

// Length 254 is the single byte FE; 300 becomes FF 2C 01. Length 0xFFFE takes the 32-bit form,
// since as a 16-bit value it would read back as the UTF-16 marker.
void CArchive::WriteStringLength(uint32_t len) {
  if (len < 255) {
    *this << uint8_t(len);
  } else if (len < 0xFFFE) {
    *this << uint8_t(0xFF) << uint16_t(len);
  } else {
    *this << uint8_t(0xFF) << uint16_t(0xFFFF) << uint32_t(len);
  }
}

void CArchive::WriteString(const std::string& s) {
  WriteStringLength(uint32_t(s.size()));
  Write(s.data(), s.size());
}

std::string CArchive::ReadString() {
  bool wide = false;
  uint32_t len;
  // Runs a second time only after a UTF-16 marker, because the length that follows uses the same
  // one-, two- or four-byte forms.
  for (;;) {
    uint8_t b;
    *this >> b;
    if (b < 0xFF) { len = b; break; }
    uint16_t w;
    *this >> w;
    if (w == 0xFFFE) {  // UTF-16 marker: the real length prefix follows
      if (wide) throw CArchiveException(CArchiveException::generic, "CArchive: repeated UTF-16 marker");
      wide = true;
      continue;
    }
    if (w < 0xFFFF) { len = w; break; }
    uint32_t d;
    *this >> d;
    len = d;
    break;
  }
  // Widened to 64 bits before doubling: 0x80000000 units would wrap to 0 in 32 bits and pass the
  // check below.
  uint64_t bytes = wide ? uint64_t(len) * 2 : len;
  // Checked before allocating, so a damaged length cannot request gigabytes for a short stream.
  if (bytes > Remaining())
    throw CArchiveException(CArchiveException::endOfFile, "CArchive: string longer than the stream");
  if (!wide) {
    std::string s(len, '\0');
    Read(s.data(), len);
    return s;
  }
  std::u16string u(len, u'\0');
  for (uint32_t i = 0; i < len; ++i) {
    uint16_t c;
    *this >> c;
    u[i] = char16_t(c);
  }
  return Utf16ToCodePage(u);
}

}  // namespace qv

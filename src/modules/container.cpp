// Schematic container through minizip, entirely in memory.
#include "modules/container.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/scramble.h"

namespace {

// A memory block seen by minizip as a file. Reading serves `data`; writing goes to
// `out`, which may not grow beyond `limit` bytes.
struct MemStream {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t>* out = nullptr;
  size_t limit = 0;
  size_t pos = 0;
  bool error = false;
};


uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong n) {
  auto* s = static_cast<MemStream*>(stream);
  const size_t have = s->out ? s->out->size() : s->size;
  const uint8_t* base = s->out ? s->out->data() : s->data;
  if (s->pos >= have) return 0;
  const size_t k = std::min<size_t>(n, have - s->pos);
  std::memcpy(buf, base + s->pos, k);
  s->pos += k;
  return uLong(k);
}

uLong ZCALLBACK MemWrite(voidpf, voidpf stream, const void* buf, uLong n) {
  auto* s = static_cast<MemStream*>(stream);
  if (!s->out || s->pos + n > s->limit) {
    s->error = true;
    return 0;
  }
  if (s->pos + n > s->out->size()) s->out->resize(s->pos + n);
  std::memcpy(s->out->data() + s->pos, buf, n);
  s->pos += n;
  return n;
}

ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<MemStream*>(stream)->pos; }

long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T off, int origin) {
  auto* s = static_cast<MemStream*>(stream);
  const size_t have = s->out ? s->out->size() : s->size;
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = s->pos;
  else if (origin == ZLIB_FILEFUNC_SEEK_END) base = have;
  else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
  const uint64_t p = base + off;
  if (p > have && !s->out) return -1;
  s->pos = size_t(p);
  return 0;
}

int ZCALLBACK MemClose(voidpf, voidpf) { return 0; }
int ZCALLBACK MemError(voidpf, voidpf stream) { return static_cast<MemStream*>(stream)->error ? 1 : 0; }

voidpf ZCALLBACK MemOpen64(voidpf opaque, const void*, int) { return opaque; }

zlib_filefunc64_def MemFuncs(MemStream* s) {
  zlib_filefunc64_def f{};
  f.zopen64_file = MemOpen64;
  f.zread_file = MemRead;
  f.zwrite_file = MemWrite;
  f.ztell64_file = MemTell;
  f.zseek64_file = MemSeek;
  f.zclose_file = MemClose;
  f.zerror_file = MemError;
  f.opaque = s;
  return f;
}

[[noreturn]] void Fail(const std::string& what) {
  throw qv::CArchiveException(qv::CArchiveException::badSchema, what);
}

// Inflates entry 0 of the zip in `bytes` into `mem`. Answers false when the bytes do
// not open as a zip (the caller then takes them as plain); throws on a damaged entry.
bool Unzip(const std::vector<uint8_t>& bytes, qv::CMemFile& mem) {
  MemStream s;
  s.data = bytes.data();
  s.size = bytes.size();
  zlib_filefunc64_def funcs = MemFuncs(&s);
  unzFile zf = unzOpen2_64("", &funcs);
  if (!zf) return false;
  struct Closer {
    unzFile z;
    ~Closer() { unzClose(z); }
  } closer{zf};
  if (unzGoToFirstFile(zf) != UNZ_OK) return false;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  if (unzOpenCurrentFile(zf) != UNZ_OK) return false;
  if (info.uncompressed_size > kContainerMaxStream)
    Fail("Schematic container: the zip entry is too large (" + std::to_string(info.uncompressed_size) + " bytes)");
  std::vector<uint8_t> chunk(1000000);
  uint64_t total = 0;
  for (;;) {
    const int r = unzReadCurrentFile(zf, chunk.data(), unsigned(chunk.size()));
    if (r < 0) {
      unzCloseCurrentFile(zf);
      Fail("Schematic container: the zip entry could not be inflated (unzip error " + std::to_string(r) + ")");
    }
    if (r == 0) break;
    total += uint64_t(r);
    if (total > info.uncompressed_size || total > kContainerMaxStream) {
      unzCloseCurrentFile(zf);
      Fail("Schematic container: the zip entry is longer than its recorded size");
    }
    mem.Write(chunk.data(), size_t(r));
  }
  // unzCloseCurrentFile checks the CRC once the whole entry has been read.
  const int rc = unzCloseCurrentFile(zf);
  if (rc != UNZ_OK) Fail("Schematic container: the zip entry is damaged (unzip error " + std::to_string(rc) + ")");
  if (total != info.uncompressed_size) Fail("Schematic container: the zip entry is truncated");
  return true;
}

}  // namespace

bool IsZipContainer(qv::CFileBase* file, bool rotated) {
  if (!file) return false;
  file->SeekToBegin();
  uint8_t b[4] = {0, 0, 0, 0};
  const size_t n = file->Read(b, 4);
  file->SeekToBegin();
  if (n < 4) return false;
  if (rotated) UnscrambleBytes(b, 4, kContainerRotationKey);
  return b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4;
}

void OpenSchematicArchive(SchematicContainer& c, qv::CFileBase* outside, bool loading, bool rotated) {
  c.m_loading = loading;
  c.m_rotated = rotated;
  c.m_outside = outside;
  c.m_wasZip = false;
  c.m_memFile = std::make_unique<qv::CMemFile>(2000000);
  if (loading) {
    const uint64_t pos = outside->GetPosition();
    const uint64_t len = outside->GetLength();
    std::vector<uint8_t> bytes(size_t(len > pos ? len - pos : 0));
    if (!bytes.empty() && outside->Read(bytes.data(), bytes.size()) != bytes.size())
      Fail("Schematic container: the file could not be read");
    std::vector<uint8_t> plain = bytes;
    if (rotated) UnscrambleBytes(bytes.data(), bytes.size(), kContainerRotationKey);
    const bool looksZip = bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 3 && bytes[3] == 4;
    if (looksZip && Unzip(bytes, *c.m_memFile)) {
      c.m_wasZip = true;
    } else {
      // Not a zip, or one that does not open: the bytes are the plain stream (which
      // is never rotated).
      c.m_memFile->SetLength(0);
      c.m_memFile->SeekToBegin();
      if (!plain.empty()) c.m_memFile->Write(plain.data(), plain.size());
    }
    c.m_memFile->SeekToBegin();
    c.m_archive = std::make_unique<qv::CArchive>(c.m_memFile.get(), qv::CArchive::load);
  } else {
    c.m_archive = std::make_unique<qv::CArchive>(c.m_memFile.get(), qv::CArchive::store);
  }
}

void CloseSchematicArchive(SchematicContainer& c) {
  if (c.m_loading || !c.m_archive) {
    c.m_archive.reset();
    c.m_memFile.reset();
    return;
  }
  c.m_archive->Flush();
  c.m_archive.reset();
  const size_t a = size_t(c.m_memFile->GetLength());
  const uint8_t* plain = c.m_memFile->data();
  c.m_outside->SetLength(0);
  c.m_outside->SeekToBegin();
  if (a) c.m_outside->Write(plain, a);

  std::vector<uint8_t> zipBytes;
  MemStream s;
  s.out = &zipBytes;
  // The zip may grow past the plain stream (incompressible data); it is then not used.
  // (A write that fails inside minizip would leave the entry's buffers behind.)
  s.limit = SIZE_MAX;
  zlib_filefunc64_def funcs = MemFuncs(&s);
  bool ok = false;
  if (zipFile zf = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &funcs)) {
    zip_fileinfo zi{};
    zi.tmz_date.tm_year = 1980;  // fixed time stamp: equal schematics give equal bytes
    zi.tmz_date.tm_mday = 1;
    const bool opened = zipOpenNewFileInZip64(zf, kContainerEntryName, &zi, nullptr, 0, nullptr, 0, nullptr,
                                              Z_DEFLATED, Z_BEST_COMPRESSION, 0) == ZIP_OK;
    ok = opened;
    if (ok && a) ok = zipWriteInFileInZip(zf, plain, unsigned(a)) == ZIP_OK;
    // Closed even after a failed write, so that the entry's buffers are freed.
    if (opened) ok = (zipCloseFileInZip(zf) == ZIP_OK) && ok;
    ok = (zipClose(zf, nullptr) == ZIP_OK) && ok && !s.error;
  }
  if (ok && (c.m_alwaysZip || zipBytes.size() < a)) {
    if (c.m_rotated) ScrambleBytes(zipBytes.data(), zipBytes.size(), kContainerRotationKey);
    c.m_outside->SetLength(0);
    c.m_outside->SeekToBegin();
    c.m_outside->Write(zipBytes.data(), zipBytes.size());
  }
  c.m_outside->SeekToBegin();
  c.m_memFile.reset();
}

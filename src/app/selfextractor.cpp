/*
 * Collects a table of named entries, held in memory or on disk, and builds a single file from a
 * stub program, the entries' data and a trailer that locates them. AddEntry and AddFile fill slots
 * first; Build then has CopyStub put the stub into a temporary file and WriteEntries append to it,
 * and commits the result last. The methods share m_entries, of which the first m_count slots are
 * in use, and m_error, which carries the reason of a failure out to LastError.
 */
#include "app/selfextractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/msgbox.h"

CSelfExtractor::CSelfExtractor() : m_entries(kPackageMaxEntries) {
  std::memcpy(m_table, kPackageScrambleTable, 4);
}

void CSelfExtractor::Reset() {
  for (auto& e : m_entries) e.Reset();
  m_count = 0;
}

bool CSelfExtractor::AddEntry(std::shared_ptr<qv::CMemFile> source, const std::string& name) {
  if (m_count >= kPackageMaxEntries || name.size() > kPackageMaxNameLength || !source) return false;
  PackageEntry& e = m_entries[size_t(m_count++)];
  e.Reset();
  e.m_name = name;
  e.m_length = uint32_t(source->GetLength());
  e.m_source = std::move(source);
  return true;
}

bool CSelfExtractor::AddFile(const std::string& path, const std::string& name) {
  if (m_count >= kPackageMaxEntries || name.size() > kPackageMaxNameLength) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // A slot is taken only once stat has succeeded, so a refused file leaves the count alone. The
  // length is fixed here: WriteEntries copies just that many bytes of a file that has grown since
  // and throws on one that has shrunk.
  PackageEntry& e = m_entries[size_t(m_count++)];
  e.Reset();
  e.m_name = name;
  e.m_second = path;
  e.m_length = uint32_t(st.st_size);
  return true;
}

int CSelfExtractor::WriteEntries(qv::CFileBase& out, Callback cb, void* context) {
  m_error.clear();
  try {
    out.SeekToEnd();
    uint8_t chunk[1000];
    for (int i = 0; i < m_count; ++i) {
      PackageEntry& e = m_entries[size_t(i)];
      // Offsets are absolute positions in the output. After a 5000-byte stub, entries of 2500 and
      // 300 bytes get offsets 5000 and 7500, the first written in chunks of 1000, 1000 and 500.
      e.m_offset = uint32_t(out.GetPosition());
      if (e.m_source) {
        e.m_source->SeekToBegin();
        uint32_t left = e.m_length;
        while (left) {
          const size_t n = e.m_source->Read(chunk, std::min<size_t>(left, sizeof chunk));
          if (n == 0) throw qv::CArchiveException(qv::CArchiveException::endOfFile, "entry stream ends early");
          // Chunks are a multiple of 4 bytes long, so the index within the chunk gives
          // the same table byte as the index within the entry.
          ScrambleBytes(chunk, n, m_table);
          out.Write(chunk, n);
          left -= uint32_t(n);
        }
      } else {
        std::unique_ptr<qv::CDiskFile> in;
        try {
          in = std::make_unique<qv::CDiskFile>(e.m_second, qv::CDiskFile::modeRead);
        } catch (const qv::CArchiveException&) {
          qv::MessageBox("failed to open " + e.m_second, "Quorvane", qv::MB_OK);
          return kPackageReopenFailed;
        }
        uint32_t left = e.m_length;
        while (left) {
          const size_t n = in->Read(chunk, std::min<size_t>(left, sizeof chunk));
          if (n == 0) throw qv::CArchiveException(qv::CArchiveException::endOfFile, "entry file ends early");
          out.Write(chunk, n);
          left -= uint32_t(n);
        }
      }
      if (cb) cb(e, context);
    }
    qv::CArchive ar(&out, qv::CArchive::store);
    // The trailer must follow the data, since the loop above fills in the offsets. Each name's
    // length comes after its bytes, and the count and magic come last, so a reader can work
    // backwards from the end of the file.
    for (int i = 0; i < m_count; ++i) {
      const PackageEntry& e = m_entries[size_t(i)];
      ar << e.m_offset << e.m_length;
      ar.Write(e.m_name.data(), e.m_name.size());
      ar << uint32_t(e.m_name.size());
    }
    ar << uint32_t(m_count);
    ar.Write(kPackageMagic, 4);
    out.Flush();
    return kPackageDone;
  } catch (const qv::CArchiveException& e) {
    m_error = e.what();
    return kPackageWriteFailed;
  }
}

int CSelfExtractor::Build(const std::string& stub, const std::string& target, Callback cb, void* context) {
  m_error.clear();
  if (m_count == 0) return kPackageNothingToDo;
  qv::ScopedIgnoreFileSizeSignal quiet;
  // Work on a temporary copy beside the target and move it into place only when it is whole
  // and on the disk: until then the old target stays as it was. A half-written package is no
  // program: the writer removes the temporary on any failure.
  qv::SafeFileWriter file;
  if (!file.Open(target)) {
    m_error = file.Error();
    return kPackageWriteFailed;
  }
  int r = CopyStub(stub, file);
  if (r == kPackageDone) {
    try {
      // WriteEntries needs a seekable file, so the temporary is opened again by its path; the
      // SeekToEnd there then starts right after the stub.
      qv::CDiskFile out(file.TempPath(), qv::CDiskFile::modeReadWrite);
      r = WriteEntries(out, cb, context);
      if (r == kPackageDone) {
        out.Sync();
        out.Close();
      }
    } catch (const qv::CArchiveException& e) {
      m_error = e.what();
      r = kPackageWriteFailed;
    }
  }
  if (r != kPackageDone) return r;
  // The mode is set before the move, so the file already has its execute bits when it takes the
  // target's name.
  file.SetMode(0755);
  if (!file.CommitPath()) {
    m_error = file.Error();
    return kPackageWriteFailed;
  }
  return kPackageDone;
}

int CSelfExtractor::CopyStub(const std::string& stub, qv::SafeFileWriter& out) {
  const int in = open(stub.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    // errno is saved first because building the message may allocate and change it.
    const int err = errno;
    m_error = "Cannot read \"" + stub + "\": " + std::strerror(err);
    return kPackageCopyFailed;
  }
  int r = kPackageDone;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      m_error = "Cannot read \"" + stub + "\": " + std::strerror(err);
      r = kPackageCopyFailed;
      break;
    }
    if (n == 0) break;
    if (!out.Write(buf, size_t(n))) {
      m_error = out.Error();
      r = kPackageWriteFailed;
      break;
    }
  }
  close(in);
  return r;
}

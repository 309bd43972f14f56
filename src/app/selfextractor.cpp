#include "app/selfextractor.h"

#include <sys/stat.h>
#include <unistd.h>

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
  PackageEntry& e = m_entries[size_t(m_count++)];
  e.Reset();
  e.m_name = name;
  e.m_second = path;
  e.m_length = uint32_t(st.st_size);
  return true;
}

int CSelfExtractor::WriteEntries(qv::CFileBase& out, Callback cb, void* context) {
  try {
    out.SeekToEnd();
    uint8_t chunk[1000];
    for (int i = 0; i < m_count; ++i) {
      PackageEntry& e = m_entries[size_t(i)];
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
  } catch (const qv::CArchiveException&) {
    return kPackageWriteFailed;
  }
}

int CSelfExtractor::Build(const std::string& stub, const std::string& target, Callback cb, void* context) {
  if (m_count == 0) return kPackageNothingToDo;
  // Work on a temporary copy beside the target and move it into place at the end.
  const std::string temp = target + ".tmp" + std::to_string(getpid());
  {
    std::FILE* in = std::fopen(stub.c_str(), "rb");
    if (!in) return kPackageCopyFailed;
    std::FILE* o = std::fopen(temp.c_str(), "wb");
    if (!o) {
      std::fclose(in);
      return kPackageCopyFailed;
    }
    char buf[65536];
    bool ok = true;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
      if (std::fwrite(buf, 1, n, o) != n) ok = false;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (std::fclose(o) != 0) ok = false;
    if (!ok) {
      std::remove(temp.c_str());
      return kPackageCopyFailed;
    }
  }
  int r;
  try {
    qv::CDiskFile out(temp, qv::CDiskFile::modeReadWrite);
    r = WriteEntries(out, cb, context);
    out.Close();
  } catch (const qv::CArchiveException&) {
    std::remove(temp.c_str());
    return kPackageWriteFailed;
  }
  if (r != kPackageDone) {  // a half-written package is no program: report it
    std::remove(temp.c_str());
    return r;
  }
  chmod(temp.c_str(), 0755);
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    std::remove(temp.c_str());
    return kPackageCopyFailed;
  }
  return kPackageDone;
}

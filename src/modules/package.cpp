// Reader of the package appended to the program file.
#include "modules/package.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "modules/container.h"
#include "platform/msgbox.h"

namespace {

std::mutex g_pathMutex;
std::string g_programPath;
// Separates "not looked up yet" from a lookup that failed, so an empty path is remembered too.
// Both variables are touched only under g_pathMutex.
bool g_programPathSet = false;

std::string ReadSelfExe() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
    // may be incomplete: 4096 bytes in a 4096-byte buffer means another try with 8192. Failure
    // gives an empty string.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    buf.resize(buf.size() * 2);
  }
}

uint32_t ReadU32At(qv::CFileBase& f, uint64_t offset) {
  uint8_t b[4];
  f.Seek(int64_t(offset), qv::CFileBase::begin);
  if (f.Read(b, 4) != 4) throw qv::CArchiveException(qv::CArchiveException::endOfFile, "package trailer ends early");
  // Least significant byte first, whatever the host's byte order: 01 02 00 00 reads as 513.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A packed schematic is held whole; none is larger than a schematic stream and its container.
constexpr uint64_t kPackageMaxSchematicEntry = kContainerMaxStream + 65536;

}  // namespace

std::string GetProgramPath() {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  if (!g_programPathSet) {
    g_programPath = ReadSelfExe();
    g_programPathSet = true;
  }
  return g_programPath;
}

void SetProgramPathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_programPath = path;
  g_programPathSet = true;
}

bool IsSchematicEntryName(const std::string& name) {
  // The size test comes first, since size() - 4 would wrap for a shorter name. The bare name
  // ".zte" counts.
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".zte") == 0;
}

PayloadReader::PayloadReader() : m_entries(kPackageMaxEntries) {
  std::memcpy(m_table, kPackageScrambleTable, 4);
}

// Keeps m_path, m_lastResult and the box settings. Streams handed out earlier live on through
// their shared pointers.
void PayloadReader::Clear() {
  for (auto& e : m_entries) e.Reset();
  m_count = 0;
  m_trailerLength = 0;
  m_files.clear();
  m_loaded = false;
}

// The entry table is filled only after every check has passed, so any other result leaves a count
// of 0. m_noPackage is set just for a missing magic or a file under 8 bytes, not for one that
// cannot be opened.
int PayloadReader::ReadPayloadTrailer(const std::string& path) {
  for (auto& e : m_entries) e.Reset();
  m_count = 0;
  m_trailerLength = 0;
  m_noPackage = false;
  std::unique_ptr<qv::CDiskFile> file;
  try {
    file = std::make_unique<qv::CDiskFile>(path, qv::CDiskFile::modeRead);
  } catch (const qv::CArchiveException&) {
    return kPackageCannotOpen;
  }
  try {
    const uint64_t len = file->GetLength();
    char magic[4];
    if (len < 8) {
      m_noPackage = true;
      return kPackageInvalid;
    }
    file->Seek(int64_t(len - 4), qv::CFileBase::begin);
    if (file->Read(magic, 4) != 4 || std::memcmp(magic, kPackageMagic, 4) != 0) {
      m_noPackage = true;
      return kPackageInvalid;
    }
    const uint32_t count = ReadU32At(*file, len - 8);
    if (count == 0) return kPackageNothingToDo;
    // Checked before the count sizes the vector below.
    if (count > uint32_t(kPackageMaxEntries)) return kPackageInvalid;
    // Every record must lie inside the file; the reader walks them from the end.
    uint64_t pos = 8;
    std::vector<PackageEntry> found(count);
    // Each name's length stands after the name, so records can only be walked backwards. pos is
    // the distance from the file's end to the start of what has been read: with one record named
    // "a.zte" it goes 8, 12, 17, 21, 25, and 25 becomes the trailer length.
    for (int64_t i = int64_t(count) - 1; i >= 0; --i) {
      if (pos + 4 > len) return kPackageInvalid;
      pos += 4;
      const uint32_t nameLen = ReadU32At(*file, len - pos);
      // The extra 8 covers the length and offset fields in front of the name, so the two reads
      // below need no check of their own.
      if (nameLen > kPackageMaxNameLength || pos + nameLen + 8 > len) return kPackageInvalid;
      pos += nameLen;
      std::string name(nameLen, '\0');
      file->Seek(int64_t(len - pos), qv::CFileBase::begin);
      if (nameLen && file->Read(name.data(), nameLen) != nameLen) return kPackageInvalid;
      pos += 4;
      const uint32_t dataLen = ReadU32At(*file, len - pos);
      pos += 4;
      const uint32_t dataOff = ReadU32At(*file, len - pos);
      found[size_t(i)].m_name = std::move(name);
      found[size_t(i)].m_length = dataLen;
      found[size_t(i)].m_offset = dataOff;
    }
    // Entry data sits before the trailer; an entry reaching past it is truncated.
    const uint64_t dataEnd = len - pos;
    // Summed in 64 bits, because offset 0xFFFFFFFF plus length 2 would wrap to 1 in 32 bits and
    // pass.
    for (const auto& e : found)
      if (uint64_t(e.m_offset) + e.m_length > dataEnd) return kPackageInvalid;
    for (uint32_t i = 0; i < count; ++i) m_entries[i] = std::move(found[i]);
    m_count = int32_t(count);
    m_trailerLength = int32_t(pos);
    return kPackageDone;
  } catch (const qv::CArchiveException&) {
    return kPackageInvalid;
  }
}

// Needs a table already filled from the same file. Each schematic is appended to m_files, so
// extracting one twice adds two streams; read exceptions are left to the caller.
int PayloadReader::ExtractPayloadEntry(qv::CFileBase& file, int i) {
  if (i < 0 || i >= m_count) return kPackageInvalid;
  const PackageEntry& e = m_entries[size_t(i)];
  // ".inf" and every other entry are dropped unread: the trailer check already placed them
  // inside the file.
  if (!IsSchematicEntryName(e.m_name)) return kPackageDone;
  // A schematic is held whole in memory; one larger than any schematic stream is damage.
  if (e.m_length > kPackageMaxSchematicEntry) return kPackageInvalid;
  std::vector<uint8_t> buf(e.m_length);
  file.Seek(int64_t(e.m_offset), qv::CFileBase::begin);
  const size_t n = e.m_length ? file.Read(buf.data(), e.m_length) : 0;
  // A short read means the file changed under us or was cut: keep nothing of it.
  if (n != e.m_length) return kPackageInvalid;
  UnscrambleBytes(buf.data(), n, m_table);
  auto mem = std::make_shared<qv::CMemFile>(1024);
  if (n) mem->Write(buf.data(), n);
  // Writing left the position at the end; a user of the stream starts at its first byte.
  mem->SeekToBegin();
  m_files.push_back(std::move(mem));
  return kPackageDone;
}

// Works on m_path, which must be set beforehand. With entries a.zte, x.inf, b.zte the streams come
// out as b, a, while the callback also sees x.inf.
int PayloadReader::ExtractAll(Callback cb, void* context) {
  const int r = ReadPayloadTrailer(m_path);
  if (r != kPackageDone) return r;
  std::unique_ptr<qv::CDiskFile> file;
  try {
    file = std::make_unique<qv::CDiskFile>(m_path, qv::CDiskFile::modeRead);
  } catch (const qv::CArchiveException&) {
    return kPackageReopenFailed;
  }
  for (int i = m_count - 1; i >= 0; --i) {
    int er;
    try {
      er = ExtractPayloadEntry(*file, i);
    } catch (const qv::CArchiveException&) {
      er = kPackageInvalid;
    }
    if (er != kPackageDone) {
      // One bad entry discards the streams of the good ones too: the result is the whole package
      // or nothing.
      m_files.clear();
      return er;
    }
    if (cb) cb(m_entries[size_t(i)], context);
  }
  return kPackageDone;
}

int PayloadReader::ExtractOne(int i) {
  const int r = ReadPayloadTrailer(m_path);
  if (r != kPackageDone) return r;
  try {
    qv::CDiskFile file(m_path, qv::CDiskFile::modeRead);
    return ExtractPayloadEntry(file, i);
  } catch (const qv::CArchiveException&) {
    return kPackageReopenFailed;
  }
}

std::string PayloadReader::BoxText(const std::string& text) const {
  return m_boxDetail.empty() ? text : text + "\n\n" + m_boxDetail;
}

MemFileList PayloadReader::ReadEntries(const std::string& path) {
  // A failed read is remembered like a good one, so asking again for the same path shows no second
  // box.
  if (!m_loaded || path != m_path) {
    Clear();
    m_lastResult = ReadPayloadTrailer(path);
    if (m_lastResult == kPackageInvalid && m_noPackage && m_quietWithoutPackage) {
      // Nothing is packed here, and the caller has its own answer for that.
    } else if (m_lastResult == kPackageInvalid) qv::MessageBox(BoxText("Invalid signature"), "Quorvane", qv::MB_OK);
    else if (m_lastResult == kPackageNothingToDo) qv::MessageBox(BoxText("Nothing to do"), "Quorvane", qv::MB_OK);
    // Must precede ExtractAll, which takes its file from m_path.
    m_path = path;
    if (m_lastResult == kPackageDone) {
      const int r = ExtractAll();
      if (r != kPackageDone) {
        m_lastResult = r;
        qv::MessageBox(BoxText("Invalid signature"), "Quorvane", qv::MB_OK);
      }
    }
    m_loaded = true;
  }
  // The list is copied but the streams are shared, so a read position moved by one caller is seen
  // by the next.
  return m_files;
}

#include "app/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "app/schematicdoc.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "modules/package.h"
#include "platform/msgbox.h"

AppStartupState& AppStartup() {
  static AppStartupState s;
  return s;
}

namespace {

// Walks the bitmap store's entries (count, then length and bytes each) without decoding
// them: recognising a file costs no memory of its own size.
void SkipBitmapStore(qv::CArchive& ar) {
  qv::CFileBase* f = ar.GetFile();
  int32_t count = 0;
  ar >> count;
  if (count < 0 || uint64_t(count) * 4 > ar.Remaining())
    throw qv::CArchiveException(qv::CArchiveException::badSchema, "bad bitmap count");
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = 0;
    ar >> len;
    if (len < 0 || uint64_t(len) > ar.Remaining())
      throw qv::CArchiveException(qv::CArchiveException::endOfFile, "bad bitmap entry length");
    f->Seek(len, qv::CFileBase::current);
  }
}

// The largest schematic file read whole: a stream of kContainerMaxStream bytes and the room
// of a zip container's headers and directory around it.
constexpr uint64_t kMaxSchematicFile = kContainerMaxStream + 65536;

// The zip's end record lies in the last 64 KiB + 22 bytes of the file.
bool HasZipEndRecord(qv::CFileBase& f) {
  const uint64_t len = f.GetLength();
  const uint64_t tail = std::min<uint64_t>(len, 65535 + 22);
  std::vector<uint8_t> b(static_cast<size_t>(tail));
  f.Seek(int64_t(len - tail), qv::CFileBase::begin);
  if (f.Read(b.data(), b.size()) != b.size()) return false;
  for (size_t i = b.size() >= 22 ? b.size() - 22 + 1 : 0; i-- > 0;)
    if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 5 && b[i + 3] == 6) return true;
  return false;
}

// Reads the header, walks the bitmap store and reads the root record's type.
bool RecogniseArchive(qv::CArchive& ar, ExportedAppHeader* h, std::string* why) {
  h->Read(ar);
  SkipBitmapStore(ar);
  int16_t rootType = 0;
  ar >> rootType;
  if (rootType != 1 && rootType != 543) {
    if (why) *why = "it holds no root module";
    return false;
  }
  return true;
}

}  // namespace

bool RecogniseSchematic(qv::CFileBase& stream, ExportedAppHeader* header, std::string* why) {
  bool ok = false;
  ExportedAppHeader h;
  try {
    stream.SeekToBegin();
    // Sizes and zooms out of range are clamped later, as a schematic's own may be.
    if (IsZipContainer(&stream, false) && !HasZipEndRecord(stream)) {
      // A zip cut short (or damaged at its end) is named as what it is, not read as plain.
      if (why) *why = "a zip file without its end record";
    } else if (IsZipContainer(&stream, false)) {
      SchematicContainer c;
      OpenSchematicArchive(c, &stream, true, false);
      ok = RecogniseArchive(c.Archive(), &h, why);
      CloseSchematicArchive(c);
    } else {
      // A plain archive is read where it lies: nothing of it is copied.
      qv::CArchive ar(&stream, qv::CArchive::load);
      ok = RecogniseArchive(ar, &h, why);
    }
  } catch (const std::exception& e) {
    if (why) *why = std::string("it cannot be read as one: ") + e.what();
    ok = false;
  }
  stream.SeekToBegin();
  if (ok && header) *header = h;
  return ok;
}

void LoadAppendedPayload(const std::string& pathIn, const std::string& boxDetail, bool quietWithoutPackage) {
  AppStartupState& st = AppStartup();
  st = AppStartupState();
  st.windowWidth = st.windowHeight = 0;
  const std::string path = pathIn.empty() ? GetProgramPath() : pathIn;
  {
    PayloadReader reader;
    reader.SetBoxDetail(boxDetail);
    reader.SetQuietWithoutPackage(quietWithoutPackage);
    MemFileList files = reader.ReadEntries(path);
    st.packageResult = reader.LastResult();
    if (!files.empty()) st.packageFile = files.front();
    st.fromPackage = st.packageFile != nullptr;
  }
  if (st.packageFile) {
    // The entry is recognised as a schematic before any of its fields is used.
    ExportedAppHeader h;
    std::string why;
    if (RecogniseSchematic(*st.packageFile, &h, &why)) {
      st.windowWidth = h.windowWidth;
      st.windowHeight = h.windowHeight;
      st.startFullScreen = h.startFullScreen == 1;
      st.loadingScreen = h.startFullScreen == 1;
      st.options = h.options;
      st.packageFile->SeekToBegin();
    } else {
      st.error = "The schematic could not be read: " + why;
      qv::MessageBox(st.error, "Quorvane", qv::MB_OK | qv::MB_ICONERROR);
      st.packageFile.reset();
      st.windowWidth = st.windowHeight = 0;
    }
  }
  ClampWindowSize(&st.windowWidth, &st.windowHeight);
}

bool UseEmptySchematic() {
  AppStartupState& st = AppStartup();
  try {
    std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
    if (!root) return false;
    ExportedAppHeader h;
    // Built in the editor's view: menus and the view's menu stay, and outputs the user adds
    // play through default audio.
    h.options = OPT_START_DEFAULT_AUDIO;
    auto mem = std::make_shared<qv::CMemFile>();
    SaveSchematicStream(*mem, nullptr, root.get(), h, false);
    mem->SeekToBegin();
    st.packageFile = mem;
  } catch (const std::exception&) {
    return false;
  }
  st.fromPackage = false;
  st.startFullScreen = st.loadingScreen = false;
  st.options = OPT_START_DEFAULT_AUDIO;
  st.windowWidth = st.windowHeight = 0;
  ClampWindowSize(&st.windowWidth, &st.windowHeight);
  return true;
}

void ClampWindowSize(int32_t* width, int32_t* height) {
  if (*width < 0) *width = 0;
  if (*height < 0) *height = 0;
  if (*width == 0) *width = 200;
  if (*height == 0) *height = 100;
  if (*width > 16384) *width = 16384;
  if (*height > 16384) *height = 16384;
}

namespace {

// A regular file read through its descriptor (what OpenStartFile opened and checked).
class DescriptorFile : public qv::CFileBase {
 public:
  DescriptorFile(int fd, uint64_t length) : m_fd(fd), m_length(length) {}
  size_t Read(void* buf, size_t n) override {
    size_t done = 0;
    while (done < n && m_pos < m_length) {
      const ssize_t r = ::pread(m_fd, static_cast<uint8_t*>(buf) + done, n - done, off_t(m_pos));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += size_t(r);
      m_pos += uint64_t(r);
    }
    return done;
  }
  void Write(const void*, size_t) override {
    throw qv::CArchiveException(qv::CArchiveException::readOnly, "the start file is read only");
  }
  uint64_t Seek(int64_t off, SeekPosition from) override {
    const int64_t base = from == begin ? 0 : from == current ? int64_t(m_pos) : int64_t(m_length);
    if (base + off < 0) throw qv::CArchiveException(qv::CArchiveException::badIndex, "seek before the start");
    m_pos = uint64_t(base + off);
    return m_pos;
  }
  uint64_t GetPosition() const override { return m_pos; }
  uint64_t GetLength() const override { return m_length; }
  void SetLength(uint64_t) override {
    throw qv::CArchiveException(qv::CArchiveException::readOnly, "the start file is read only");
  }

 private:
  int m_fd;
  uint64_t m_length;
  uint64_t m_pos = 0;
};

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// What a file that is not a regular file is, for the message that names it.
const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a schematic file";
  if (S_ISFIFO(mode)) return "it is a FIFO (named pipe), not a schematic file";
  if (S_ISCHR(mode)) return "it is a character device, not a schematic file";
  if (S_ISBLK(mode)) return "it is a block device, not a schematic file";
  if (S_ISSOCK(mode)) return "it is a socket, not a schematic file";
  return "it is not a regular file, not a schematic file";
}


}  // namespace

bool OpenStartFile(const std::string& path, std::string* error) { return OpenSchematicFile(path, &AppStartup(), error); }

bool OpenSchematicFile(const std::string& path, AppStartupState* state, std::string* error) {
  AppStartupState& st = *state;
  st = AppStartupState();
  auto refuse = [&](const std::string& why) {
    st = AppStartupState();
    if (error) *error = why;
    return false;
  };
  // Opened without waiting (a FIFO would block an ordinary open) and checked to be a
  // regular file before a byte of it is read.
  Descriptor d;
  d.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat sb;
  if (d.fd < 0) {
    const int err = errno;
    // A socket cannot be opened; it is named as what it is.
    if (::stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) return refuse(KindOfFile(sb.st_mode));
    return refuse(std::strerror(err));
  }
  if (::fstat(d.fd, &sb) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(sb.st_mode)) return refuse(KindOfFile(sb.st_mode));
  DescriptorFile file(d.fd, uint64_t(sb.st_size));
  const uint64_t size = uint64_t(sb.st_size);
  std::string why = "it holds no schematic";
  try {
    // Recognised from its trailer (a program carrying a package) or its first bytes (a zip
    // container or a plain archive), by seeking: a foreign file is refused without being read.
    uint8_t magic[4] = {0, 0, 0, 0};
    if (size >= 8) {
      file.Seek(int64_t(size - 4), qv::CFileBase::begin);
      if (file.Read(magic, 4) != 4) return refuse(std::strerror(EIO));
    }
    if (size >= 8 && std::memcmp(magic, kPackageMagic, 4) == 0) {
      PayloadReader reader;
      MemFileList files = reader.ReadEntries(path);
      st.packageResult = reader.LastResult();
      if (!files.empty()) st.packageFile = files.front();
      st.fromPackage = st.packageFile != nullptr;
    } else {
      bool whole = true;
      const bool zipped = IsZipContainer(&file, false);
      // A schematic's stream holds at most kContainerMaxStream bytes, which do not grow when
      // zipped (the plain stream is written instead): a larger file, zipped or plain, is
      // refused before it is read (the load needs it whole in memory).
      if (size > kMaxSchematicFile)
        return refuse(zipped ? "it is not a schematic (it is a zip file too large for one)"
                             : "it is not a schematic (it is a file too large for one)");
      if (zipped) {
        if (!HasZipEndRecord(file)) return refuse("it is not a schematic (a zip file without its end record)");
      } else {
        ExportedAppHeader h;
        whole = RecogniseSchematic(file, &h, &why);
      }
      if (whole) {
        // Only a file that looks like a schematic is read whole (the load needs it).
        auto mem = std::make_shared<qv::CMemFile>(size_t(size) + 1);
        std::vector<uint8_t> chunk(size_t(std::min<uint64_t>(size, 1 << 20)));
        file.SeekToBegin();
        for (uint64_t left = size; left > 0;) {
          const size_t n = file.Read(chunk.data(), size_t(std::min<uint64_t>(left, chunk.size())));
          if (n == 0) return refuse("it could not be read whole");
          mem->Write(chunk.data(), n);
          left -= n;
        }
        mem->SeekToBegin();
        st.packageFile = std::move(mem);
      }
    }
  } catch (const std::exception& e) {
    return refuse(std::string("it cannot be read: ") + e.what());
  }
  st.windowWidth = st.windowHeight = 0;
  // The file is recognised as a schematic before any of its fields is used.
  ExportedAppHeader h;
  if (!st.packageFile || !RecogniseSchematic(*st.packageFile, &h, &why)) return refuse("it is not a schematic (" + why + ")");
  st.windowWidth = h.windowWidth;
  st.windowHeight = h.windowHeight;
  st.startFullScreen = h.startFullScreen == 1;
  st.loadingScreen = h.startFullScreen == 1;
  st.options = h.options;
  st.packageFile->SeekToBegin();
  ClampWindowSize(&st.windowWidth, &st.windowHeight);
  return true;
}

ExportedAppHeader ReadHeaderFromStream(qv::CFileBase& stream) {
  stream.SeekToBegin();
  SchematicContainer c;
  OpenSchematicArchive(c, &stream, true, false);
  ExportedAppHeader h;
  h.Read(c.Archive());
  CloseSchematicArchive(c);
  return h;
}

#include "app/startup.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/bitmapstore.h"
#include "modules/container.h"
#include "modules/package.h"
#include "platform/msgbox.h"

AppStartupState& AppStartup() {
  static AppStartupState s;
  return s;
}

bool RecogniseSchematic(qv::CFileBase& stream, ExportedAppHeader* header, std::string* why) {
  try {
    stream.SeekToBegin();
    SchematicContainer c;
    OpenSchematicArchive(c, &stream, true, false);
    qv::CArchive& ar = c.Archive();
    ExportedAppHeader h;
    h.Read(ar);
    auto fail = [&](const char* what) {
      if (why) *why = what;
      stream.SeekToBegin();
      return false;
    };
    // Sizes and zooms out of range are clamped later, as a schematic's own may be.
    CBitmapStore scratch;
    scratch.Load(ar);
    int16_t rootType = 0;
    ar >> rootType;
    if (rootType != 1 && rootType != 543) return fail("it holds no root module");
    CloseSchematicArchive(c);
    if (header) *header = h;
  } catch (const std::exception& e) {
    if (why) *why = std::string("it cannot be read as one: ") + e.what();
    stream.SeekToBegin();
    return false;
  }
  stream.SeekToBegin();
  return true;
}

void LoadAppendedPayload(const std::string& pathIn) {
  AppStartupState& st = AppStartup();
  st = AppStartupState();
  st.windowWidth = st.windowHeight = 0;
  const std::string path = pathIn.empty() ? GetProgramPath() : pathIn;
  {
    PayloadReader reader;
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

void ClampWindowSize(int32_t* width, int32_t* height) {
  if (*width < 0) *width = 0;
  if (*height < 0) *height = 0;
  if (*width == 0) *width = 200;
  if (*height == 0) *height = 100;
  if (*width > 16384) *width = 16384;
  if (*height > 16384) *height = 16384;
}

bool OpenStartFile(const std::string& path, std::string* error) {
  AppStartupState& st = AppStartup();
  st = AppStartupState();
  std::vector<uint8_t> bytes;
  struct stat sb;
  if (::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
    if (error) *error = "it is a folder, not a schematic file";
    return false;
  }
  try {
    qv::CDiskFile f(path, qv::CDiskFile::modeRead);
    bytes.resize(size_t(f.GetLength()));
    if (!bytes.empty() && f.Read(bytes.data(), bytes.size()) != bytes.size()) throw std::runtime_error("short read");
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  if (bytes.size() >= 8 && std::memcmp(bytes.data() + bytes.size() - 4, kPackageMagic, 4) == 0) {
    PayloadReader reader;
    MemFileList files = reader.ReadEntries(path);
    st.packageResult = reader.LastResult();
    if (!files.empty()) st.packageFile = files.front();
    st.fromPackage = st.packageFile != nullptr;
  } else {
    st.packageFile = std::make_shared<qv::CMemFile>();
    if (!bytes.empty()) st.packageFile->Write(bytes.data(), bytes.size());
  }
  st.windowWidth = st.windowHeight = 0;
  // The file is recognised as a schematic before any of its fields is used.
  std::string why = "it holds no schematic";
  ExportedAppHeader h;
  if (!st.packageFile || !RecogniseSchematic(*st.packageFile, &h, &why)) {
    st = AppStartupState();
    if (error) *error = "it is not a schematic (" + why + ")";
    return false;
  }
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

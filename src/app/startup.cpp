#include "app/startup.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "modules/container.h"
#include "modules/package.h"
#include "platform/msgbox.h"

AppStartupState& AppStartup() {
  static AppStartupState s;
  return s;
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
    try {
      st.packageFile->SeekToBegin();
      ExportedAppHeader h;
      SchematicContainer c;
      OpenSchematicArchive(c, st.packageFile.get(), true, false);
      h.ReadFirstFields(c.Archive());
      CloseSchematicArchive(c);
      st.windowWidth = h.windowWidth;
      st.windowHeight = h.windowHeight;
      st.startFullScreen = h.startFullScreen == 1;
      st.loadingScreen = h.startFullScreen == 1;
      st.options = h.options;
    } catch (const qv::CArchiveException& e) {
      st.error = std::string("The schematic could not be read: ") + e.what();
      qv::MessageBox(st.error, "Quorvane", qv::MB_OK | qv::MB_ICONERROR);
      st.packageFile.reset();
      st.windowWidth = st.windowHeight = 0;
    }
    if (st.packageFile) st.packageFile->SeekToBegin();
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
  if (st.packageFile) {
    try {
      st.packageFile->SeekToBegin();
      ExportedAppHeader h;
      SchematicContainer c;
      OpenSchematicArchive(c, st.packageFile.get(), true, false);
      h.ReadFirstFields(c.Archive());
      CloseSchematicArchive(c);
      st.windowWidth = h.windowWidth;
      st.windowHeight = h.windowHeight;
      st.startFullScreen = h.startFullScreen == 1;
      st.loadingScreen = h.startFullScreen == 1;
      st.options = h.options;
    } catch (const std::exception& e) {
      st.error = e.what();
      st.windowWidth = st.windowHeight = 0;
    }
    st.packageFile->SeekToBegin();
  }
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

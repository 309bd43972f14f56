#include "app/startup.h"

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
  if (st.windowWidth == 0) st.windowWidth = 200;
  if (st.windowHeight == 0) st.windowHeight = 100;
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

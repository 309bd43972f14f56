// The exported-application header that opens every exported schematic archive:
// 22 fields back to back in the archive's byte layout, no magic, no version of its own.
#pragma once
#include <cstdint>
#include <string>

#include "platform/archive.h"

// Option bits of ExportedAppHeader::options.
enum ExportedAppOptions : int32_t {
  OPT_NO_MENU_BAR = 1,
  OPT_NO_CONTEXT_MENU = 2,
  OPT_START_DEFAULT_AUDIO = 4,
  OPT_ESC_QUITS = 8,
};

inline constexpr int16_t kSchematicFileVersion = 115;

struct ExportedAppHeader {
  int32_t windowWidth = 0;
  int32_t windowHeight = 0;
  uint8_t startFullScreen = 0;
  int32_t options = OPT_NO_MENU_BAR | OPT_NO_CONTEXT_MENU | OPT_START_DEFAULT_AUDIO | OPT_ESC_QUITS;
  float moduleZoom = 8.0f;
  float defaultZoom = 8.0f;
  std::string appName;
  std::string appNameCopy;
  int32_t reserved9 = 1;
  std::string aboutText;
  int32_t loadStepCount = 0;
  int32_t debugFlag = 0;
  uint8_t showSplash = 0;
  uint8_t noWaveTableCacheFiles = 0;
  int32_t maxCodeSize = 0;
  uint8_t reserved16 = 0;
  int16_t exportDay = 0;
  int16_t exportMonth = 0;
  int16_t exportYear = 0;
  uint8_t reserved20 = 0;
  int32_t linkDepthMode = 0;
  int16_t fileVersion = kSchematicFileVersion;

  // Every field in order. Reading past the end throws CArchiveException.
  void Read(qv::CArchive& ar);
  void Write(qv::CArchive& ar) const;
  // The early read at start-up: fields 1 to 4 only.
  void ReadFirstFields(qv::CArchive& ar);

  // Field names and values for reports, in field order ("name", printable value).
  template <class F> void ForEachField(F&& f) const;
};

template <class F> void ExportedAppHeader::ForEachField(F&& f) const {
  f("windowWidth", int64_t(windowWidth));
  f("windowHeight", int64_t(windowHeight));
  f("startFullScreen", int64_t(startFullScreen));
  f("options", int64_t(options));
  f("moduleZoom", double(moduleZoom));
  f("defaultZoom", double(defaultZoom));
  f("appName", appName);
  f("appNameCopy", appNameCopy);
  f("reserved9", int64_t(reserved9));
  f("aboutText", aboutText);
  f("loadStepCount", int64_t(loadStepCount));
  f("debugFlag", int64_t(debugFlag));
  f("showSplash", int64_t(showSplash));
  f("noWaveTableCacheFiles", int64_t(noWaveTableCacheFiles));
  f("maxCodeSize", int64_t(maxCodeSize));
  f("reserved16", int64_t(reserved16));
  f("exportDay", int64_t(exportDay));
  f("exportMonth", int64_t(exportMonth));
  f("exportYear", int64_t(exportYear));
  f("reserved20", int64_t(reserved20));
  f("linkDepthMode", int64_t(linkDepthMode));
  f("fileVersion", int64_t(fileVersion));
}

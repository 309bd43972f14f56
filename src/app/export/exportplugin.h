// Export of a module as a VST 2 plug-in: the plug-in stub ("vst.so" in the install folder)
// with the module's archive appended as the package entry "mod.vst", written as
// "<Plugins Folder>/<name>.so". This program is built with the plug-in export refused:
// ExportVstPlugin answers 0 at once; RunVstPluginExport is the road with the refusal off.
#pragma once
#include <cstdint>
#include <string>

#include "app/export/exportprogram.h"
#include "platform/archive.h"

class CInstCustom;

namespace exportprog {

// The run-time build flag: set in this program, so the plug-in export is refused.
inline constexpr bool kPluginExportRefused = true;

// The archive header of an exported plug-in (17 fields, the exported-application header's
// encoding).
struct ExportedPluginHeader {
  int16_t programCount = 0;
  int16_t parameterCount = 0;
  std::string uniqueId;
  uint8_t isInstrument = 0;
  float moduleZoom = 8.0f;
  float defaultZoom = 8.0f;
  std::string pluginName;
  std::string vendorName;
  int32_t version = 0;
  uint8_t reserved = 0;
  int16_t exportDay = 0;
  int16_t exportMonth = 0;
  int16_t exportYear = 0;
  int16_t fileVersion = 115;
  uint8_t noWaveTableCacheFiles = 0;
  int32_t maxCodeSize = 0;
  int32_t linkDepthMode = 0;

  void Read(qv::CArchive& ar);
  void Write(qv::CArchive& ar) const;
  template <class F> void ForEachField(F&& f) const;
};

// 0 when refused by the run-time build flag (always, in this program); else runs the export
// and answers 1.
int ExportVstPlugin(CInstCustom* module);
// The whole plug-in export as it runs with the flag clear (tests and tools).
ExportReport RunVstPluginExport(CInstCustom* module);
// Header, bitmap store, module record, preset-manager path and the path of the module's first
// delay-compensation component (type 453). False when the progress dialog was cancelled.
// The progress dialog names the target file when one is given.
bool SaveExportedPlugin(CInstCustom* module, qv::CArchive& ar, const std::string& name, const std::string& vendor,
                        const std::string& id, int kind, const std::string& version, int logoKind,
                        bool noWaveTableFiles, const std::string& target = {});

// Reads the header at the start of a plug-in file's "mod.vst" entry (unscrambled, through the
// container); false when the file holds no such entry. Throws on a damaged archive.
bool ReadExportedPluginHeader(const std::string& path, ExportedPluginHeader* h);

template <class F> void ExportedPluginHeader::ForEachField(F&& f) const {
  f("programCount", int64_t(programCount));
  f("parameterCount", int64_t(parameterCount));
  f("uniqueId", uniqueId);
  f("isInstrument", int64_t(isInstrument));
  f("moduleZoom", double(moduleZoom));
  f("defaultZoom", double(defaultZoom));
  f("pluginName", pluginName);
  f("vendorName", vendorName);
  f("version", int64_t(version));
  f("reserved", int64_t(reserved));
  f("exportDay", int64_t(exportDay));
  f("exportMonth", int64_t(exportMonth));
  f("exportYear", int64_t(exportYear));
  f("fileVersion", int64_t(fileVersion));
  f("noWaveTableCacheFiles", int64_t(noWaveTableCacheFiles));
  f("maxCodeSize", int64_t(maxCodeSize));
  f("linkDepthMode", int64_t(linkDepthMode));
}

}  // namespace exportprog

// Process-wide running-mode flags, set once at start-up (and by the exported-application
// header reader). Every layer reads them, so they live at the bottom.
#pragma once
#include <cstdint>

struct RunningModeFlags {
  static inline bool exported = false;         // both exported builds
  static inline bool exportedProgram = false;  // this program
  static inline int16_t partnerHost = 0;       // partner-host plug-in mode
};
// Exported plug-in mode: exported set and exported program clear.
inline bool IsExportedPluginMode() {
  return RunningModeFlags::exported && !RunningModeFlags::exportedProgram;
}

// Process-wide running-mode flags, set once at start-up (and by the exported-application
// header reader). Every layer reads them, so they live at the bottom.
#pragma once
#include <cstdint>

struct RunningModeFlags {
  static inline bool exported = false;         // both exported builds
  static inline bool exportedProgram = false;  // this program
  // This program's window edits (--edit): modules keep their start/stop lists, so what the
  // editor takes out stops and what undo puts back starts, as in the editing mode.
  static inline bool programEdits = false;
  static inline int16_t partnerHost = 0;       // partner-host plug-in mode
};
// Whether modules keep the start/stop lists through which the editor stops what it takes out
// and starts what undo puts back: the editing mode, and this program while its window edits.
inline bool KeepsModuleLists() { return !RunningModeFlags::exported || RunningModeFlags::programEdits; }
// Exported plug-in mode: exported set and exported program clear.
inline bool IsExportedPluginMode() {
  return RunningModeFlags::exported && !RunningModeFlags::exportedProgram;
}

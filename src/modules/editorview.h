// The editor's view in a process that runs exported: a program started for editing shows
// its schematic window as the editor does outside exported mode, every component of a level
// drawn, hit and sent mouse messages. One schematic window a process: the application view
// that switches it on switches it off again.
#pragma once

#include "platform/runmode.h"

void SetEditorView(bool on);
bool IsEditorView();

// Whether schematics are drawn as the exported program's run-time view draws them (no pins,
// no editor marks, a black ground without grid): the exported program outside the editor's
// view. The schematic still runs as the program runs it either way.
inline bool DrawsAsProgram() { return RunningModeFlags::exportedProgram && !IsEditorView(); }
// The same for the exported modes as a whole (the plug-in's view included).
inline bool DrawsAsExported() { return RunningModeFlags::exported && !IsEditorView(); }

// The editor's view in a process that runs exported: a program started for editing shows
// its schematic window as the editor does outside exported mode, every component of a level
// drawn, hit and sent mouse messages. One schematic window a process: the application view
// that switches it on switches it off again.
#pragma once

void SetEditorView(bool on);
bool IsEditorView();

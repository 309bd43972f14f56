// The developer option QV_EDIT_SNAPSHOT=FILE: after every edit, undo and redo of the schematic
// window the document's schematic is written there (plain archive, through a temporary file
// renamed over it, so a reader never sees half a file).
#pragma once

class CSynth;
struct ExportedAppHeader;

// Installs the window's snapshot hook for an engine and the header its saves carry; without
// the variable nothing is installed. The header must outlive the engine's edits.
void InstallEditSnapshot(CSynth* engine, const ExportedAppHeader* header);
// Writes the snapshot now (when the variable names a file); false when the write failed.
bool WriteEditSnapshot(CSynth* engine, const ExportedAppHeader& header);

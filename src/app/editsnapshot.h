// The developer option QV_EDIT_SNAPSHOT=FILE: after every edit, undo and redo of the schematic
// window the document's schematic is written there (plain archive, through a temporary file
// renamed over it, so a reader never sees half a file).
#pragma once

class CInstCustom;
class CSynth;
struct ExportedAppHeader;

// Installs the window's snapshot hook for an engine and the header its saves carry; without
// the variable nothing is installed. The header must outlive the engine's edits. `root`
// names where the document keeps its schematic's root module (the program's engine holds it
// under its top module with the devices the loader adds); null: the engine's root module is
// the document's root (qvtool).
void InstallEditSnapshot(CSynth* engine, const ExportedAppHeader* header, CInstCustom* const* root = nullptr);
// Writes the snapshot of `root` (the engine's root module when null) now, when the variable
// names a file; false when the write failed.
bool WriteEditSnapshot(CSynth* engine, const ExportedAppHeader& header, CInstCustom* root = nullptr);
